#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/transport/connectivity_telemetry.hpp"
#include "client_core/transport/data_channel.hpp"
#include "client_core/transport/inbound_queue.hpp"
#include "client_core/transport/peer_connection.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::transport {

// How long the end of a session waits for the peer to take what the data channel still holds (the
// stop above all): a round trip on any working route.
inline constexpr std::chrono::milliseconds channel_close_limit{500};

// The established WebRTC transport of one session, owned by that session alone. Released without
// `close`, it still closes its channel and peer connection.
class WebRtcTransport {
 public:
  WebRtcTransport(std::shared_ptr<PeerConnection> peer_connection, std::shared_ptr<DataChannel> data_channel,
                  std::shared_ptr<InboundQueue> inbound);
  WebRtcTransport(WebRtcTransport&&) noexcept = default;
  WebRtcTransport& operator=(WebRtcTransport&&) noexcept = default;
  WebRtcTransport(const WebRtcTransport&) = delete;
  WebRtcTransport& operator=(const WebRtcTransport&) = delete;
  ~WebRtcTransport();

  // Closes the data channel, then the peer connection; errors of either are ignored.
  void close();
  // As close, but the peer first reads everything sent before: the channel's closing handshake
  // goes out behind the messages it still holds, and the peer connection (whose end would drop
  // them) is closed once the channel has ended, or after `limit`. Messages received meanwhile are
  // dropped.
  boost::asio::awaitable<void> close_after_sent(std::chrono::milliseconds limit);
  // One message as one data-channel text of at most 1 MiB, and no larger than the peer accepts: a
  // larger one would be taken by the stack and then end the channel. Fails when the channel's
  // buffer has no room for it before the limit is reached.
  boost::asio::awaitable<qx_remote_protocol::Status> send_json(
      const nlohmann::json& message,
      websocket::SendLimit limit = websocket::SendLimit::within(websocket::default_send_limit));
  // Bytes sent but not yet taken by the network: what a sender that paces itself waits on.
  std::uint64_t buffered_amount() const;
  // The next message the pump queued.
  boost::asio::awaitable<qx_remote_protocol::Result<nlohmann::json>> receive();
  boost::asio::awaitable<ConnectivityTelemetry> connectivity_telemetry();

 private:
  std::shared_ptr<PeerConnection> peer_connection_;
  std::shared_ptr<DataChannel> data_channel_;
  std::shared_ptr<InboundQueue> inbound_;
  std::uint64_t peer_message_limit_;
};

}  // namespace qx_remote_client_core::transport
