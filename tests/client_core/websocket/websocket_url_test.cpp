/*
 * Checks how websocket_url turns the API client's current origin and a path into a WebSocket
 * address. No connection is made; the client only supplies its list of origins and which of them
 * is active.
 */
#include "client_core/websocket/websocket_url.hpp"

#include <gtest/gtest.h>

namespace qx_remote_client_core::websocket {
namespace {

api::ApiClient client_over(std::vector<std::string> origins) {
  auto client = api::ApiClient::create(origins, std::chrono::seconds(15));
  EXPECT_TRUE(client.has_value()) << client.error().to_string();
  return std::move(*client);
}

TEST(WebSocketUrl, KeepsHostAndPortAndPicksTheSchemeFromTheOrigin) {
  struct Case {
    const char* origin;
    std::string_view path;
    const char* expected;
  };
  // https becomes wss and http becomes ws. A port is kept as given, none is added, and an IPv6
  // host keeps its brackets.
  const Case cases[] = {
      {"https://cp1.example.net", session_socket_path, "wss://cp1.example.net/v1/ws/session"},
      {"https://cp1.example.net:8443", presence_socket_path, "wss://cp1.example.net:8443/v1/ws/presence"},
      {"http://localhost:8080", presence_socket_path, "ws://localhost:8080/v1/ws/presence"},
      {"http://[::1]:8787", session_socket_path, "ws://[::1]:8787/v1/ws/session"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(websocket_url(client_over({c.origin}), c.path), c.expected) << c.origin;
  }
}

TEST(WebSocketUrl, FollowsTheOriginThatAnsweredLast) {
  auto client = client_over({"https://cp1.example.net", "https://cp2.example.net"});
  // Before any origin is marked, the first in the list is used.
  EXPECT_EQ(websocket_url(client, session_socket_path), "wss://cp1.example.net/v1/ws/session");
  client.mark_active(1);
  EXPECT_EQ(websocket_url(client, session_socket_path), "wss://cp2.example.net/v1/ws/session");
  // Copies share the last-good origin.
  auto copy = client;
  // Marking origin 0 on the copy takes the original from cp2 back to cp1.
  copy.mark_active(0);
  EXPECT_EQ(websocket_url(client, presence_socket_path), "wss://cp1.example.net/v1/ws/presence");
}

}  // namespace
}  // namespace qx_remote_client_core::websocket
