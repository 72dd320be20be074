/*
 * Builds socket URLs from an origin's base URL by swapping the scheme and appending the path
 * unchanged.
 */
#include "client_core/websocket/websocket_url.hpp"

namespace qx_remote_client_core::websocket {

std::string websocket_url(const api::ApiClient& api, std::string_view path) {
  return websocket_url(api.endpoints().at(api.endpoint_order().front()), path);
}

std::string websocket_url(std::string_view base_url, std::string_view path) {
  // Base URLs passed validation, so each is "<scheme>://<host>[:<port>]".
  const std::string_view authority = base_url.substr(base_url.find("://") + 3);
  std::string url(base_url.starts_with("https://") ? "wss://" : "ws://");
  url.append(authority).append(path);
  return url;
}

}  // namespace qx_remote_client_core::websocket
