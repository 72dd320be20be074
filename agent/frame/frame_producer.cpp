/*
 * Turns the current screen, or the test pattern, into one encrypted frame message. A picture is
 * captured into a shared image buffer, passed through the change gate, bounded to the profile's
 * size, encoded, and sealed together with a description of its format, size and monitor. The steps
 * work on that same buffer in turn, so their order matters. The screen codec is used once it has
 * been switched on, with the lossless and JPEG route as its fallback for oversized frames.
 */
#include "agent/frame/frame_producer.hpp"

#include <nlohmann/json.hpp>

#include "agent/capture/offered_monitors.hpp"
#include "agent/capture/synthetic_pattern.hpp"
#include "agent/frame/bound_frame.hpp"
#include "client_core/media/frame_encodings.hpp"
#include "client_core/transport/relay_message.hpp"

namespace qx_remote_agent {

using qx_remote_protocol::fail;
using qx_remote_protocol::FrameDescription;
using qx_remote_protocol::Result;

FrameProducer::FrameProducer(std::unique_ptr<ScreenCapture> capture,
                             std::chrono::steady_clock::duration unchanged_refresh)
    : capture_(std::move(capture)), change_gate_(unchanged_refresh) {}

// Calling this again replaces the encoder and its stream, so the next frame has to be a key frame.
void FrameProducer::use_screen_codec(Av1EncoderSettings settings) {
  codec_.emplace(settings);
  key_frame_next_ = true;
}

// The selection is an index into the offered list, which is read afresh for each frame. It is
// corrected in the caller's variable too: with two monitors left, a selection of 2 becomes 0.
Result<FrameProducer::Source> FrameProducer::capture_selected(std::uint16_t& selected_monitor) {
  auto listed = capture_->list_monitors();
  if (!listed) return std::unexpected(std::move(listed.error()));
  const std::vector<ScreenMonitor> monitors = offered_monitors(std::move(*listed));
  if (monitors.empty()) return fail("no screen monitor is available");
  // Monitors come and go between frames: a selection that no longer exists falls back to the first.
  if (selected_monitor >= monitors.size()) selected_monitor = 0;
  if (auto captured = capture_->capture(monitors[selected_monitor], image_); !captured)
    return std::unexpected(std::move(captured.error()));
  // Updated only after a successful capture, so a failed one leaves the previously shown monitor
  // in place.
  shown_monitor_ = monitors[selected_monitor];
  return Source{selected_monitor, static_cast<std::uint16_t>(monitors.size())};
}

Result<std::optional<nlohmann::json>> FrameProducer::encrypted_frame_message(
    qx_remote_protocol::FrameCipher& cipher, std::uint64_t message_sequence, bool synthetic_capture,
    std::uint16_t& selected_monitor, const CaptureProfile& profile) {
  Source source{0, 1};
  if (synthetic_capture) {
    draw_synthetic_pattern(image_);
    selected_monitor = 0;
    shown_monitor_ = ScreenMonitor{.primary = true, .width = image_.width, .height = image_.height};
  } else {
    auto captured = capture_selected(selected_monitor);
    if (!captured) return std::unexpected(std::move(captured.error()));
    source = *captured;
  }
  // The gate must see the picture before bound_frame scales it, as it compares captures at their
  // full size. An empty result means there is nothing to send; neither the cipher nor the message
  // sequence has been used.
  if (!change_gate_.admit(image_, source.index, std::chrono::steady_clock::now())) return std::nullopt;

  bound_frame(image_, profile.max_width, profile.max_height, resampler_);
  const auto payload = encode_payload(profile);
  if (!payload) return std::unexpected(payload.error());

  // Built after encoding because the fallback may have shrunk the image further; the size given
  // here must be that of the encoded picture.
  const FrameDescription description{std::string(payload->pixel_format),
                                     image_.width,
                                     image_.height,
                                     source.index,
                                     source.count,
                                     payload->compressed};
  auto sealed = cipher.encrypt_frame(description, payload->bytes);
  if (!sealed) return std::unexpected(sealed.error().to_error());
  return qx_remote_client_core::transport::frame_message(message_sequence, nlohmann::json(*sealed));
}

Result<EncodedPayload> FrameProducer::encode_payload(const CaptureProfile& profile) {
  if (codec_) {
    auto encoded = codec_->encode(image_, key_frame_next_);
    // A codec failure is returned rather than covered by the fallback, and a pending key frame
    // request stays set for the next picture.
    if (!encoded) return fail("screen codec failed", encoded.error());
    if (encoded->size() <= transport_payload_limit) {
      key_frame_next_ = false;
      return EncodedPayload{*encoded, qx_remote_client_core::media::av1_pixel_format, false};
    }
    // Too large for one message (a key frame of a very busy picture): this picture goes out whole,
    // and the codec starts again from a key frame, since the viewer never saw the frame just made.
    key_frame_next_ = true;
  }
  // Reached without a screen codec, or when its frame was over the limit.
  return encode_within_limit(image_, profile.jpeg_quality, encoder_, resampler_);
}

}  // namespace qx_remote_agent
