#pragma once

#include <string>

#include "agent/capture/screen_capture.hpp"
#include "protocol/frame_cipher.hpp"

namespace qx_remote_bench {

// Stands in for the display server: one monitor showing a prepared image, copied into the
// caller's reused buffer as a real capture writes into it.
class PreparedScreen final : public qx_remote_agent::ScreenCapture {
 public:
  explicit PreparedScreen(qx_remote_agent::CapturedImage image) : image_(std::move(image)) {}
  qx_remote_protocol::Result<std::vector<qx_remote_agent::ScreenMonitor>> list_monitors() override;
  qx_remote_protocol::Status capture(const qx_remote_agent::ScreenMonitor& monitor,
                                     qx_remote_agent::CapturedImage& image) override;

 private:
  qx_remote_agent::CapturedImage image_;
};

// A frame cipher with a fixed key, the same on both ends of a benchmark.
qx_remote_protocol::FrameCipher bench_cipher();

// One frame message of `image` as the target sends it, sealed with bench_cipher().
std::string frame_message_text(const qx_remote_agent::CapturedImage& image);

}  // namespace qx_remote_bench
