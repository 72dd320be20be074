#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "client_core/transport/handler.hpp"
#include "client_core/transport/peer_connection.hpp"
#include "client_core/transport/signal_connection.hpp"
#include "client_core/transport/webrtc_transport.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::transport {

inline constexpr std::string_view data_channel_label = "qx_remote.e2e.screen.v1";

// The limits of one negotiation. Sessions use the defaults; tests shorten them.
struct NegotiationSettings {
  std::chrono::milliseconds overall_limit{35000};
  std::chrono::milliseconds gathering_limit{10000};
  std::chrono::milliseconds remote_channel_limit{20000};
  std::chrono::milliseconds open_limit{20000};
  // Relayed candidates only (tests of the TURN path); sessions gather every kind.
  bool relay_only = false;
};

// Builds the peer connection and runs the offer/answer exchange over the session socket: the
// controller offers and creates the data channel (answerer false), the target answers.
boost::asio::awaitable<qx_remote_protocol::Result<WebRtcTransport>> negotiate_webrtc(
    SignalConnection& session, const IceServer& turn, bool answerer,
    const NegotiationSettings& settings = {});

boost::asio::awaitable<qx_remote_protocol::Status> wait_for_gathering(
    GatheringQueue& gathering, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace qx_remote_client_core::transport
