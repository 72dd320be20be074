#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "agent/capture/captured_image.hpp"
#include "agent/capture/screen_capture.hpp"
#include "agent/frame/capture_profile.hpp"
#include "agent/frame/lanczos3_resampler.hpp"
#include "agent/frame/zstd_jpeg_encoder.hpp"
#include "protocol/error.hpp"
#include "protocol/frame_cipher.hpp"

namespace qx_remote_agent {

// Produces the sealed frame messages of one session. Owns the per-frame buffers (captured
// image, resampling, compressed and JPEG output) so that they are allocated once per session:
// fresh pages cost more than the encoding itself.
class FrameProducer {
 public:
  explicit FrameProducer(std::unique_ptr<ScreenCapture> capture);

  // Captures the selected monitor (or draws the test pattern), bounds, encodes within the
  // transport limit, seals it with `cipher` and wraps it as relay frame message `message_sequence`.
  // Resets `selected_monitor` to 0 when that monitor no longer exists.
  qx_remote_protocol::Result<nlohmann::json> encrypted_frame_message(qx_remote_protocol::FrameCipher& cipher,
                                                                     std::uint64_t message_sequence,
                                                                     bool synthetic_capture,
                                                                     std::uint16_t& selected_monitor,
                                                                     const CaptureProfile& profile);

 private:
  struct Source {
    std::uint16_t index;
    std::uint16_t count;
  };
  qx_remote_protocol::Result<Source> capture_selected(std::uint16_t& selected_monitor);

  std::unique_ptr<ScreenCapture> capture_;
  CapturedImage image_;
  Lanczos3Resampler resampler_;
  ZstdJpegEncoder encoder_;
};

}  // namespace qx_remote_agent
