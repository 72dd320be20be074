#pragma once

#include <cstdint>
#include <vector>

#include "agent/capture/captured_image.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

struct ScreenMonitor {
  std::uint32_t id = 0;  // the display server's own identifier, the last sort key
  bool primary = false;
  std::int32_t x = 0;  // position on the virtual desktop
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The display-server side of frame production: one implementation per kind of desktop session.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  virtual qx_remote_protocol::Result<std::vector<ScreenMonitor>> list_monitors() = 0;
  // Fills `image` with the monitor's current contents; its buffer is reused between calls.
  virtual qx_remote_protocol::Status capture(const ScreenMonitor& monitor, CapturedImage& image) = 0;
};

}  // namespace qx_remote_agent
