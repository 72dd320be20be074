#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/input/input_injector.hpp"
#include "client_core/api/api_client.hpp"
#include "client_core/api/records.hpp"
#include "client_core/media/frame_encodings.hpp"
#include "client_core/session_status/visible_session_status.hpp"
#include "client_core/store/device_record.hpp"
#include "client_core/transport/negotiate_webrtc.hpp"
#include "client_core/websocket/send_limit.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

// Remote input in one session: whether the user and the control plane granted it, and what applies it
// to the desktop. Granted without an injector only where the screen shown is one that no input
// reaches (the synthetic pattern): events are then taken and validated like a controlled session's.
struct SessionInput {
  bool granted = false;
  std::unique_ptr<InputInjector> injector;
};

// What a session may tune beyond its inputs. Sessions use the defaults; tests shorten the
// negotiation's limits and the send limit.
struct VisibleSessionSettings {
  qx_remote_client_core::transport::NegotiationSettings negotiation{};
  // How long one send may wait for the controller (or the control plane) to take a message.
  std::chrono::steady_clock::duration send_limit = qx_remote_client_core::websocket::default_send_limit;
  // While the screen does not change no frame is sent, except one this often, so that a viewer
  // who missed a frame is never stale for long.
  std::chrono::steady_clock::duration unchanged_refresh = std::chrono::seconds(2);
  // Frames in the screen codec for a controller that offers to decode it.
  bool screen_codec = qx_remote_client_core::media::screen_codec_enabled();
};

// Who ended a session that ended in order.
enum class SessionStopper { LocalUser, Controller };

// How one session went: its result, and what the target's history keeps of it.
struct VisibleSessionEnd {
  qx_remote_protocol::Status status;  // success when stopped by either side, else the error that ended it
  SessionStopper stopped_by = SessionStopper::LocalUser;  // meaningful on success only
  std::string transport;  // as on the "session_transport=" line; a later move to the relay is added
  std::string route;      // as on the "session_route=" line; empty when the session ended before
  std::uint64_t frames_sent = 0;
};

// Runs one consented session on this device until either side stops it: turns the indicator on,
// opens the session socket with the accepted ticket, keys the session, negotiates the transport as
// answerer, reports connectivity, then streams sealed screen frames (synthetic pattern, or the
// desktop session's screen: the screen-cast portal on Wayland, the X server of DISPLAY otherwise) while
// following the controller's input, stop and fallback messages and the local Stop. Success when stopped by
// either side; otherwise the error that ended it. Every way out closes the transport, wipes the session keys,
// closes the socket and turns the indicator off. Writes the session's progress lines on standard output and
// its problems on standard error.
boost::asio::awaitable<VisibleSessionEnd> run_visible_session(
    const qx_remote_client_core::api::ApiClient& api,
    const qx_remote_client_core::store::DeviceRecord& record,
    const qx_remote_client_core::api::SessionAccepted& accepted, SessionInput input, bool synthetic_capture,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status,
    VisibleSessionSettings settings = {});

}  // namespace qx_remote_agent
