#pragma once

#include <memory>
#include <string>

#include "agent/capture/screen_capture.hpp"

namespace qx_remote_agent {

// Screen capture from an X server: monitors from RandR, pixels through MIT-SHM when the server
// shares memory with us (a local server), plain GetImage otherwise. Connects on first use and
// again after the connection broke.
class X11ScreenCapture final : public ScreenCapture {
 public:
  enum class Transfer { SharedMemoryWhenOffered, GetImageOnly };

  // An empty display name means the DISPLAY environment variable.
  explicit X11ScreenCapture(std::string display_name = {},
                            Transfer transfer = Transfer::SharedMemoryWhenOffered);
  ~X11ScreenCapture() override;
  X11ScreenCapture(const X11ScreenCapture&) = delete;
  X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

  qx_remote_protocol::Result<std::vector<ScreenMonitor>> list_monitors() override;
  qx_remote_protocol::Status capture(const ScreenMonitor& monitor, CapturedImage& image) override;

  bool uses_shared_memory() const;

 private:
  struct Connection;
  qx_remote_protocol::Status ensure_connected();

  std::string display_name_;
  Transfer transfer_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace qx_remote_agent
