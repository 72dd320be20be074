#pragma once

// The Asio and Beast pieces shared by the server's two network translation units.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "control_plane/server_state.hpp"

namespace qx_remote_control_plane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using UpgradeRequest = http::request<http::string_body>;

// Takes over a connection whose request asked for a WebSocket upgrade; instantiated for both streams.
template <typename Stream>
asio::awaitable<void> serve_websocket(Stream stream, UpgradeRequest request, ServerState& state);

}  // namespace qx_remote_control_plane
