#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "agent/capture/screen_capture.hpp"

namespace qx_remote_agent {

class ScreenCastPortal;

struct PortalCaptureSettings {
  // Where the desktop's permission to share without asking again is kept (mode 600).
  std::filesystem::path restore_token_file;
  // A desktop sends a picture only when the screen changes; one that sends none at all within
  // this time after sharing began ends the session rather than stream nothing.
  std::chrono::milliseconds first_frame_limit = std::chrono::seconds(5);
  // How long the person at the desktop may take to answer its prompt or picker.
  std::chrono::milliseconds answer_limit = std::chrono::minutes(2);
};

// Screen capture on a Wayland desktop: the screen-cast portal grants the monitors (asking the
// person at the desktop where it wants to), PipeWire carries their pictures in shared memory. The
// newest picture of each monitor is kept, so a screen that does not change still has one.
class PortalScreenCapture final : public ScreenCapture {
 public:
  // Asks the desktop and connects to the granted monitors; blocks while the desktop asks.
  static qx_remote_protocol::Result<std::unique_ptr<PortalScreenCapture>> start(
      const PortalCaptureSettings& settings);
  // Connects to the monitors of a sharing granted already (one with input, whose owner sends the
  // input through it); the sharing lasts while either holds it.
  static qx_remote_protocol::Result<std::unique_ptr<PortalScreenCapture>> connect(
      std::shared_ptr<ScreenCastPortal> granted, std::chrono::milliseconds first_frame_limit);
  ~PortalScreenCapture() override;
  PortalScreenCapture(const PortalScreenCapture&) = delete;
  PortalScreenCapture& operator=(const PortalScreenCapture&) = delete;

  qx_remote_protocol::Result<std::vector<ScreenMonitor>> list_monitors() override;
  // Waits for the first picture (up to the limit); later calls return the newest at once.
  qx_remote_protocol::Status capture(const ScreenMonitor& monitor, CapturedImage& image) override;

  struct Streams;

 private:
  explicit PortalScreenCapture(std::unique_ptr<Streams> streams);
  std::unique_ptr<Streams> streams_;
};

}  // namespace qx_remote_agent
