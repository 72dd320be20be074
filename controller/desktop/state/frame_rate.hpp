#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace qx_remote_controller::desktop {

// Pictures shown in the last second: what the live view's toolbar reports, so that the person
// helping sees whether a still picture means a still screen or a slow connection.
class FrameRateMeter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  void frame_shown(TimePoint at);
  // Frames shown in the second up to `now`.
  std::uint32_t per_second(TimePoint now);
  void clear() { shown_.clear(); }

 private:
  void forget_before(TimePoint start);

  std::deque<TimePoint> shown_;
};

}  // namespace qx_remote_controller::desktop
