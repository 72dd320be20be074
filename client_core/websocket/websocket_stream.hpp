#pragma once

// The Beast and TLS types behind WebSocketConnection, shared by the connector (which builds them)
// and the connection (which runs them). Only this module's sources include this header.

#include <optional>
#include <variant>

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "client_core/websocket/websocket_connection.hpp"

namespace qx_remote_client_core::websocket {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using PlainWebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using TlsWebSocket = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

// Messages read ahead of the owner; the reader pauses (and stops reading the socket) when full.
inline constexpr std::size_t read_ahead_messages = 8;

struct WebSocketConnection::State {
  // A TLS socket when `tls` is given, a plain one otherwise.
  State(Strand strand, boost::asio::ssl::context* tls) : strand(strand), inbox(strand, read_ahead_messages) {
    if (tls != nullptr) {
      socket.emplace<TlsWebSocket>(strand, *tls);
    } else {
      socket.emplace<PlainWebSocket>(strand);
    }
  }

  // Calls `operation` with whichever socket this is.
  template <typename Operation>
  auto with_socket(Operation&& operation) {
    if (auto* tls = std::get_if<TlsWebSocket>(&socket)) return operation(*tls);
    return operation(std::get<PlainWebSocket>(socket));
  }

  Strand strand;
  std::variant<std::monostate, PlainWebSocket, TlsWebSocket> socket;
  // Each item is one read: a message, or the read's error (which ends the stream).
  boost::asio::experimental::channel<void(boost::system::error_code, Incoming)> inbox;
  // How the stream ended, once the owner has taken that from the inbox.
  std::optional<qx_remote_protocol::Result<Incoming>> end;
};

}  // namespace qx_remote_client_core::websocket
