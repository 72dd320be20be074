#pragma once

#include <string>
#include <string_view>

#include "client_core/api/api_client.hpp"

namespace qx_remote_client_core::websocket {

inline constexpr std::string_view session_socket_path = "/v1/ws/session";
inline constexpr std::string_view presence_socket_path = "/v1/ws/presence";

// The socket URL for `path` (beginning with "/v1/ws/") on one origin (a validated base URL):
// "wss" for an https origin, "ws" otherwise.
std::string websocket_url(std::string_view base_url, std::string_view path);
// The same on the origin that answered the client's last HTTPS call.
std::string websocket_url(const api::ApiClient& api, std::string_view path);

}  // namespace qx_remote_client_core::websocket
