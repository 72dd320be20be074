#pragma once

// The Beast and TLS types behind WebSocketConnection, shared by the connector (which builds them)
// and the connection (which runs them). Only this module's sources include this header.

#include <optional>

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "client_core/websocket/websocket_connection.hpp"
#include "net/byte_stream.hpp"

namespace qx_remote_client_core::websocket {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using WebSocket = boost::beast::websocket::stream<qx_remote_net::ByteStream>;

// Messages read ahead of the owner; the reader pauses (and stops reading the socket) when full.
inline constexpr std::size_t read_ahead_messages = 8;

struct WebSocketConnection::State {
  // Over a connection whose TCP (and TLS) handshakes are done; the WebSocket's is still to come.
  State(Strand strand, qx_remote_net::ByteStream connection)
      : strand(strand), socket(std::move(connection)), inbox(strand, read_ahead_messages) {}

  Strand strand;
  WebSocket socket;
  // Each item is one read: a message, or the read's error (which ends the stream).
  boost::asio::experimental::channel<void(boost::system::error_code, Incoming)> inbox;
  // How the stream ended, once the owner has taken that from the inbox.
  std::optional<qx_remote_protocol::Result<Incoming>> end;
};

}  // namespace qx_remote_client_core::websocket
