#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "agent/capture/captured_image.hpp"
#include "agent/capture/screen_capture.hpp"
#include "agent/frame/av1_screen_encoder.hpp"
#include "agent/frame/capture_profile.hpp"
#include "agent/frame/encode_frame.hpp"
#include "agent/frame/frame_change_gate.hpp"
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
  // Pictures that did not change go out again after `unchanged_refresh` (see FrameChangeGate);
  // by default every picture goes out.
  explicit FrameProducer(
      std::unique_ptr<ScreenCapture> capture,
      std::chrono::steady_clock::duration unchanged_refresh = FrameChangeGate::every_picture);

  // Captures the selected monitor (or draws the test pattern); when the picture is worth a frame,
  // bounds, encodes within the transport limit, seals it with `cipher` and wraps it as relay frame
  // message `message_sequence`. Nothing when the picture is the one last sent. Resets
  // `selected_monitor` to 0 when that monitor no longer exists.
  qx_remote_protocol::Result<std::optional<nlohmann::json>> encrypted_frame_message(
      qx_remote_protocol::FrameCipher& cipher, std::uint64_t message_sequence, bool synthetic_capture,
      std::uint16_t& selected_monitor, const CaptureProfile& profile);

  // Where on the desktop the last picture came from: what the viewer's pointer positions refer to.
  const ScreenMonitor& shown_monitor() const { return shown_monitor_; }

  // From now on pictures go out in the screen codec: the controller offered to decode it.
  void use_screen_codec(Av1EncoderSettings settings = {});
  bool uses_screen_codec() const { return codec_.has_value(); }

  // The next picture is sent whatever it shows, and as a key frame in the screen codec: the viewer's
  // picture must be renewed (another monitor was selected, the frames moved to another transport, the
  // controller could not decode a frame).
  void refresh_next_frame() {
    change_gate_.refresh_next();
    key_frame_next_ = true;
  }

 private:
  struct Source {
    std::uint16_t index;
    std::uint16_t count;
  };
  qx_remote_protocol::Result<Source> capture_selected(std::uint16_t& selected_monitor);
  qx_remote_protocol::Result<EncodedPayload> encode_payload(const CaptureProfile& profile);

  std::unique_ptr<ScreenCapture> capture_;
  CapturedImage image_;
  ScreenMonitor shown_monitor_;
  FrameChangeGate change_gate_;
  Lanczos3Resampler resampler_;
  ZstdJpegEncoder encoder_;
  std::optional<Av1ScreenEncoder> codec_;
  bool key_frame_next_ = true;
};

}  // namespace qx_remote_agent
