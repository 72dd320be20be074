#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/websocket/websocket_connection.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

// The next text message as JSON, skipping binary ones; an error with `closed_message` once the
// socket ended.
boost::asio::awaitable<qx_remote_protocol::Result<nlohmann::json>> next_json(WebSocketConnection& socket,
                                                                             const char* closed_message);
// As next_json, but nothing once `limit` passed without a text message.
boost::asio::awaitable<qx_remote_protocol::Result<std::optional<nlohmann::json>>> next_json_within(
    WebSocketConnection& socket, std::chrono::steady_clock::duration limit, const char* closed_message);

// Error texts for the answer that must open a socket.
struct OpeningAnswerTexts {
  const char* closed;     // the socket ended before any message
  const char* timed_out;  // no message within the limit
  const char* refused;    // the first message is not of the expected type
};

// Requires the first message, of whatever kind and read as JSON text, to have "type" `type`.
boost::asio::awaitable<qx_remote_protocol::Status> expect_opening_answer(
    WebSocketConnection& socket, std::chrono::steady_clock::duration limit, std::string_view type,
    OpeningAnswerTexts texts);

}  // namespace qx_remote_client_core::websocket
