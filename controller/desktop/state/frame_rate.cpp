#include "controller/desktop/state/frame_rate.hpp"

namespace qx_remote_controller::desktop {

namespace {

constexpr std::chrono::seconds window{1};
// More pictures than any target sends in a second; the meter stays small whatever arrives.
constexpr std::size_t most_remembered = 240;

}  // namespace

void FrameRateMeter::frame_shown(TimePoint at) {
  forget_before(at - window);
  if (shown_.size() == most_remembered) shown_.pop_front();
  shown_.push_back(at);
}

std::uint32_t FrameRateMeter::per_second(TimePoint now) {
  forget_before(now - window);
  return static_cast<std::uint32_t>(shown_.size());
}

void FrameRateMeter::forget_before(TimePoint start) {
  while (!shown_.empty() && shown_.front() <= start) shown_.pop_front();
}

}  // namespace qx_remote_controller::desktop
