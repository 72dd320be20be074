/*
 * Turns one message of the session into a picture for the window: envelope, decryption, sequence
 * check, then decoding by pixel format. An empty result means there is nothing to show and the
 * stream goes on, while an error is meant for failures it cannot pass over. An undecodable AV1
 * frame sets a flag that key_frame_request_due() turns into spaced requests, until a frame decodes
 * again.
 */
#include "controller/desktop/worker/frame_receiver.hpp"

#include <iostream>
#include <string>

#include "client_core/api/outside_text.hpp"
#include "client_core/media/decode_frame_payload.hpp"
#include "client_core/media/frame_encodings.hpp"
#include "client_core/transport/relay_message.hpp"
#include "protocol/frame_records.hpp"

namespace qx_remote_controller::desktop {

namespace media = qx_remote_client_core::media;
using qx_remote_protocol::Result;

Result<std::optional<event::RemoteFrame>> FrameReceiver::receive(
    const nlohmann::json& message, const qx_remote_protocol::FrameCipher& cipher) {
  auto envelope = qx_remote_client_core::transport::require_frame(message);
  if (!envelope) return std::nullopt;  // not meant for this end
  auto frame = qx_remote_protocol::read_encrypted_frame(*envelope);
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (auto opened = cipher.decrypt_into(*frame, payload_, scratch_); !opened)
    return std::unexpected(opened.error().to_error());
  const auto& header = frame->header;
  // Checked once the frame has opened: only then is its sequence the target's.
  if (last_shown_ && header.sequence <= *last_shown_) {
    // Logged for the first stale frame only, so a run of them does not flood the log.
    if (!stale_logged_) {
      std::cerr << "controller_stale_frame_dropped=" + std::to_string(header.sequence) +
                       " last_shown=" + std::to_string(*last_shown_) + '\n';
      stale_logged_ = true;
    }
    return std::nullopt;
  }
  event::RemoteFrame shown{header.width, header.height, {}, header.monitor_index, header.monitor_count};
  if (header.pixel_format == media::av1_pixel_format) {
    if (auto decoded = codec_.decode_into(header, payload_, shown.rgba); !decoded) {
      // Decoding failures are tolerated until this many requests have been counted without a
      // decoded AV1 frame since; then the decoder's error is returned.
      if (key_frame_requests_ >= unanswered_key_frame_requests)
        return std::unexpected(std::move(decoded.error()));
      if (!key_frame_wanted_)
        std::cerr << "controller_frame_undecodable=" + std::to_string(header.sequence) +
                         " error=" + qx_remote_client_core::api::log_text(decoded.error().to_string()) + '\n';
      key_frame_wanted_ = true;
      return std::nullopt;
    }
    key_frame_wanted_ = false;
    key_frame_asked_at_.reset();
    key_frame_requests_ = 0;
  } else if (auto decoded = media::decode_frame_payload_into(header, payload_, shown.rgba); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  // Moves on only after a successful decode, so a frame that failed does not raise the mark. After
  // 7, another 7 is dropped and 9 is accepted: gaps are allowed.
  last_shown_ = header.sequence;
  return shown;
}

// Returning true also records the request and its time, so call it only when the request will
// really be sent. The first one is due at once, later ones after the interval.
bool FrameReceiver::key_frame_request_due(Clock::time_point now) {
  if (!key_frame_wanted_) return false;
  if (key_frame_asked_at_ && now - *key_frame_asked_at_ < key_frame_request_interval) return false;
  key_frame_asked_at_ = now;
  ++key_frame_requests_;
  return true;
}

}  // namespace qx_remote_controller::desktop
