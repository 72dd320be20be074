/*
 * Sorts the monitors before cutting the list to the limit, so the primary one is kept wherever it
 * was reported.
 */
#include "agent/capture/offered_monitors.hpp"

#include <algorithm>
#include <tuple>

namespace qx_remote_agent {

std::vector<ScreenMonitor> offered_monitors(std::vector<ScreenMonitor> monitors) {
  std::sort(monitors.begin(), monitors.end(), [](const ScreenMonitor& a, const ScreenMonitor& b) {
    // Negated because false sorts before true.
    return std::tuple(!a.primary, a.x, a.y, a.id) < std::tuple(!b.primary, b.x, b.y, b.id);
  });
  if (monitors.size() > max_offered_monitors) monitors.resize(max_offered_monitors);
  return monitors;
}

}  // namespace qx_remote_agent
