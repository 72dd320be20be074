/*
 * Holds back a picture that repeats the last admitted one, whose pixels, size, monitor and time
 * are stored on admission for the next comparison.
 */
#include "agent/frame/frame_change_gate.hpp"

#include <cstring>

namespace qx_remote_agent {

bool FrameChangeGate::admit(const CapturedImage& image, std::uint16_t monitor, Clock::time_point now) {
  // Nothing is stored on this path, since no later picture will be compared.
  if (refresh_interval_ <= every_picture) return true;
  // The cheap tests run first, and the equal lengths they establish keep memcmp inside both
  // buffers.
  const bool unchanged = !refresh_asked_ && last_sent_at_ && now - *last_sent_at_ < refresh_interval_ &&
                         monitor == last_monitor_ && image.width == last_sent_.width &&
                         image.height == last_sent_.height && image.rgba.size() == last_sent_.rgba.size() &&
                         std::memcmp(image.rgba.data(), last_sent_.rgba.data(), image.rgba.size()) == 0;
  if (unchanged) return false;
  // Assignment keeps the buffer's capacity: no allocation per frame once the size is known.
  last_sent_.width = image.width;
  last_sent_.height = image.height;
  last_sent_.rgba.assign(image.rgba.begin(), image.rgba.end());
  last_monitor_ = monitor;
  last_sent_at_ = now;
  refresh_asked_ = false;
  return true;
}

}  // namespace qx_remote_agent
