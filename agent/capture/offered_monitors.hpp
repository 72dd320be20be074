#pragma once

#include <cstddef>
#include <vector>

#include "agent/capture/screen_capture.hpp"

namespace qx_remote_agent {

// A controller can select at most this many monitors.
inline constexpr std::size_t max_offered_monitors = 32;

// The monitors in the order the controller numbers them: the primary one first, then left to
// right, top to bottom, then by identifier; at most max_offered_monitors.
std::vector<ScreenMonitor> offered_monitors(std::vector<ScreenMonitor> monitors);

}  // namespace qx_remote_agent
