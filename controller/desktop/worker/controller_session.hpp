#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/media/frame_encodings.hpp"
#include "client_core/store/device_record.hpp"
#include "client_core/transport/negotiate_webrtc.hpp"
#include "client_core/websocket/session_handshake.hpp"
#include "controller/desktop/command.hpp"
#include "controller/desktop/event.hpp"
#include "protocol/error.hpp"

namespace qx_remote_controller::desktop {

// The limits of the opening and of the negotiation, and whether the screen codec is offered.
// Sessions use the defaults; tests shorten the limits and choose the frames.
struct ControllerSessionSettings {
  qx_remote_client_core::websocket::HandshakeLimits handshake{};
  qx_remote_client_core::transport::NegotiationSettings negotiation{};
  bool screen_codec = qx_remote_client_core::media::screen_codec_enabled();
};

// The controller's side of one remote screen session, from the request to the orderly end: asks
// the control plane for a session to `target_id`, waits for the target user's consent, opens the
// session, negotiates the transport and streams frames to the window as `RemoteFrame` events
// while forwarding the window's input, until either side stops. Success only for an orderly end
// (followed by `SessionEnded` and the dashboard refresh); every failure is returned, without
// `SessionEnded`. The session is the only reader of `commands` while it runs. `cancel` ends the
// consent wait, the opening and the negotiation within one polling slice, and the streaming on
// its next pass. Runs on a strand (as the network worker's commands do): its racing waits must
// never run on two threads at once. The settings are taken by value: a coroutine outlives the
// caller's full expression, and with it a default argument bound to a reference.
boost::asio::awaitable<qx_remote_protocol::Status> connect_and_stream(
    const qx_remote_client_core::api::ApiClient& api,
    const qx_remote_client_core::store::DeviceRecord& record, std::string target_id, bool input_requested,
    CommandReceiver& commands, const EventSender& events, const std::atomic<bool>& cancel,
    ControllerSessionSettings settings = {});

}  // namespace qx_remote_controller::desktop
