#include "controller/desktop/worker/frame_receiver.hpp"

#include <iostream>
#include <string>

#include "client_core/media/decode_frame_payload.hpp"
#include "client_core/transport/relay_message.hpp"
#include "protocol/frame_records.hpp"

namespace qx_remote_controller::desktop {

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
    if (!stale_logged_) {
      std::cerr << "controller_stale_frame_dropped=" + std::to_string(header.sequence) +
                       " last_shown=" + std::to_string(*last_shown_) + '\n';
      stale_logged_ = true;
    }
    return std::nullopt;
  }
  event::RemoteFrame shown{header.width, header.height, {}, header.monitor_index, header.monitor_count};
  if (auto decoded = qx_remote_client_core::media::decode_frame_payload_into(header, payload_, shown.rgba);
      !decoded)
    return std::unexpected(std::move(decoded.error()));
  last_shown_ = header.sequence;
  return shown;
}

}  // namespace qx_remote_controller::desktop
