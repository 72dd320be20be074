#pragma once

// The Asio and Beast pieces shared by the server's two network translation units.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "control_plane/server_state.hpp"
#include "net/byte_stream.hpp"

namespace qx_remote_control_plane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using qx_remote_net::ByteStream;
using UpgradeRequest = http::request<http::string_body>;

// Takes over a connection whose request asked for a WebSocket upgrade.
asio::awaitable<void> serve_websocket(ByteStream stream, UpgradeRequest request, ServerState& state);

}  // namespace qx_remote_control_plane
