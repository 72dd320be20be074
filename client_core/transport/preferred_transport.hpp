#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "client_core/transport/connectivity_telemetry.hpp"
#include "client_core/transport/negotiate_webrtc.hpp"
#include "client_core/transport/webrtc_transport.hpp"

namespace qx_remote_client_core::transport {

// The relay was chosen; the reason is one of the fixed texts of `sanitized_reason`.
struct RelayFallback {
  std::string reason;
};

// The outcome of the transport negotiation.
struct PreferredTransport {
  std::variant<WebRtcTransport, RelayFallback> choice;

  boost::asio::awaitable<ConnectivityTelemetry> connectivity_telemetry();
};

// Negotiates WebRTC within the overall limit, else falls back to the relay and tells the peer.
// Fails only when the fallback signal cannot be sent.
boost::asio::awaitable<qx_remote_protocol::Result<PreferredTransport>> negotiate_preferred_transport(
    SignalConnection& session, const IceServer& turn, bool answerer,
    const NegotiationSettings& settings = {});

// Reasons of the mid-session switch to the relay.
inline constexpr std::string_view peer_fallback_reason = "peer requested encrypted WebSocket fallback";
inline constexpr std::string_view local_channel_unavailable_reason =
    "local WebRTC data channel became unavailable";

// The one-way switch from the data channel to the relay in mid-session: closes the WebRTC
// transport (texts still waiting in its inbound queue are never read) and sends the fallback
// signal with the session's own "seq" within `limit`. A transport already on the relay stays as it is.
boost::asio::awaitable<qx_remote_protocol::Status> switch_to_relay(
    PreferredTransport& transport, SignalConnection& session, std::string reason, std::uint64_t seq,
    websocket::SendLimit limit = websocket::SendLimit::within(websocket::default_send_limit));

}  // namespace qx_remote_client_core::transport
