#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/control_plane/api_test_helpers.hpp"

namespace qx_remote_control_plane_test {

// Two paired devices online and in a session: both presence sockets authenticated, the session
// accepted, both session sockets joined and past "peer.ready".
struct LiveSession {
  std::unique_ptr<TestSocket> controller_presence;
  std::unique_ptr<TestSocket> target_presence;
  std::unique_ptr<TestSocket> controller_relay;
  std::unique_ptr<TestSocket> target_relay;
  std::string session_id;
  nlohmann::json acceptance;  // the target's answer: its ticket and TURN credential
  nlohmann::json accepted;    // the controller's "session.accepted" event
};

// Where each socket of a live session connects (several instances may serve one store).
struct LiveSessionOrigins {
  Origin controller_presence;
  Origin target_presence;
  Origin controller_relay;
  Origin target_relay;
};

inline std::unique_ptr<TestSocket> authenticated_presence(const Origin& origin, const TestDevice& device) {
  auto socket = TestSocket::open(origin, "/v1/ws/presence");
  if (!socket) return nullptr;
  socket->send(device.presence_authentication().dump());
  const auto answer = socket->receive_json();
  if (!answer || (*answer)["type"] != "authenticated") return nullptr;
  return socket;
}

inline void open_live_session(LiveSession& live, TestDevice& controller, TestDevice& target,
                              const LiveSessionOrigins& origins) {
  live.controller_presence = authenticated_presence(origins.controller_presence, controller);
  live.target_presence = authenticated_presence(origins.target_presence, target);
  ASSERT_TRUE(live.controller_presence && live.target_presence);
  live.session_id = request_session(controller, target);
  const HttpAnswer accepted = accept(target, live.session_id);
  ASSERT_EQ(accepted.status, 200) << accepted.text;
  live.acceptance = accepted.body;
  const auto event = live.controller_presence->receive_json(std::chrono::seconds(10));
  ASSERT_TRUE(event);
  ASSERT_EQ((*event)["type"], "session.accepted");
  live.accepted = *event;
  live.controller_relay = TestSocket::open(origins.controller_relay, "/v1/ws/session",
                                           live.accepted["ticket"].get<std::string>());
  live.target_relay =
      TestSocket::open(origins.target_relay, "/v1/ws/session", live.acceptance["ticket"].get<std::string>());
  ASSERT_TRUE(live.controller_relay && live.target_relay);
  for (auto* socket : {live.controller_relay.get(), live.target_relay.get()}) {
    ASSERT_EQ(socket->receive_json(), (nlohmann::json{{"type", "ready"}}));
    ASSERT_EQ(socket->receive_json(), (nlohmann::json{{"type", "peer.ready"}}));
  }
}

}  // namespace qx_remote_control_plane_test
