/*
 * Tests the presence WebSocket, on which a device authenticates with one signed message and then
 * receives events about its sessions. Tests open a socket, send the authentication and read the
 * reply, then cause events through HTTP calls made by the other device. They cover refused and
 * absent authentication, which sockets an event reaches, and how an open socket affects the online
 * flag in an address book.
 */
#include <gtest/gtest.h>

#include "tests/control_plane/api_test_helpers.hpp"

namespace qx_remote_control_plane_test {
namespace {

using namespace std::chrono_literals;

class PresenceSocket : public ::testing::Test {
 protected:
  // The server comes before the devices because each of them registers with it while the fixture
  // is being built.
  InProcessServer server;
  TestDevice controller = server.registered("Controller");
  TestDevice target = server.registered("Target");
  TestDevice bystander = server.registered("Bystander");

  std::unique_ptr<TestSocket> open() {
    auto socket = TestSocket::open(server.origin(), "/v1/ws/presence");
    EXPECT_TRUE(socket);
    return socket;
  }
  // A presence socket of `device` that passed authentication.
  std::unique_ptr<TestSocket> authenticated(const TestDevice& device) {
    auto socket = open();
    socket->send(device.presence_authentication().dump());
    // The reply must be read here even by tests that ignore it, or it would be taken for the first
    // event.
    const auto reply = socket->receive_json();
    EXPECT_TRUE(reply && (*reply)["type"] == "authenticated") << (reply ? reply->dump() : "nothing");
    return socket;
  }
};

TEST_F(PresenceSocket, RefusesEveryBadAuthenticationWithOneErrorAndACLose) {
  // The message names the controller but carries a signature made with the target's key.
  nlohmann::json foreign = controller.presence_authentication();
  foreign["signature"] = target.presence_authentication()["signature"];
  // With a running clock, a stamp 301 seconds ahead would be only 300 ahead after one tick and
  // might no longer count as too far in the future.
  server.stop_clock();
  const nlohmann::json stale = controller.presence_authentication(server.now() - 301);
  const nlohmann::json future = controller.presence_authentication(server.now() + 301);
  nlohmann::json wrong_type = controller.presence_authentication();
  wrong_type["type"] = "hello";
  const nlohmann::json replayed = controller.presence_authentication();
  // This socket spends the nonce by authenticating successfully, so the same text sent again below
  // can fail only as a replay.
  auto first = open();
  first->send(replayed.dump());
  ASSERT_EQ((*first->receive_json())["type"], "authenticated");

  for (const auto& [name, message] :
       std::vector<std::pair<std::string, std::string>>{{"signature of another key", foreign.dump()},
                                                        {"stale timestamp", stale.dump()},
                                                        {"future timestamp", future.dump()},
                                                        {"replayed nonce", replayed.dump()},
                                                        {"other message type", wrong_type.dump()},
                                                        {"not JSON", "authenticate please"}}) {
    auto socket = open();
    socket->send(message);
    const auto reply = socket->receive_json();
    ASSERT_TRUE(reply) << name;
    // The exact comparison allows no further field, so the reply does not tell a client which
    // check failed.
    EXPECT_EQ(*reply, (nlohmann::json{{"type", "error"}})) << name;
    EXPECT_TRUE(socket->closed_within(5s)) << name;
  }
}

TEST_F(PresenceSocket, ClosesASocketThatNeverAuthenticates) {
  auto socket = open();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(socket->closed_within(15s));
  // The lower bound matters too: a server that dropped sockets at once would pass the check above
  // but leave clients no time to authenticate.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);
}

TEST_F(PresenceSocket, AcceptanceAndRejectionReachOnlyTheRequestingDevice) {
  pair(controller, target);
  // Two sockets of the same device, because an event has to reach each of them and not just the
  // latest.
  auto first = authenticated(controller);
  auto second = authenticated(controller);
  auto other = authenticated(bystander);

  const std::string accepted_id = request_session(controller, target);
  const HttpAnswer accepted = accept(target, accepted_id);
  ASSERT_EQ(accepted.status, 200);
  for (auto* socket : {first.get(), second.get()}) {
    const auto event = socket->receive_json();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["type"], "session.accepted");
    EXPECT_EQ((*event)["session_id"], accepted_id);
    EXPECT_EQ((*event)["granted_permissions"], nlohmann::json{"screen_view"});
    EXPECT_TRUE((*event)["turn"].is_object());
    EXPECT_GT((*event)["expires_in_seconds"].get<std::int64_t>(), 0);
    // The controller gets its own ticket, not the target's.
    EXPECT_TRUE((*event)["ticket"].get<std::string>().starts_with(accepted_id + "."));
    // Both tickets belong to the same session and share its prefix, so only this comparison tells
    // them apart.
    EXPECT_NE((*event)["ticket"], accepted.body["ticket"]);
  }

  const std::string rejected_id = request_session(controller, target);
  ASSERT_EQ(target.call("POST", "/v1/sessions/" + rejected_id + "/reject").status, 200);
  // The loop above already took the acceptance from this socket, so the next message has to be the
  // rejection.
  const auto rejected = first->receive_json();
  ASSERT_TRUE(rejected);
  EXPECT_EQ(*rejected, (nlohmann::json{{"session_id", rejected_id}, {"type", "session.rejected"}}));
  // Checked last, so that the silence covers the acceptance as well as the rejection.
  EXPECT_FALSE(other->receive(500ms)) << "a bystander hears nothing";
}

TEST_F(PresenceSocket, AnOpenSocketCountsAsOnline) {
  pair(controller, target);
  // Moves past the time in which the target's own recent requests would still make it count as
  // online.
  server.advance(60);
  const auto online = [&] { return controller.call("GET", "/v1/address-book").body["devices"][0]["online"]; };
  EXPECT_EQ(online(), false);
  auto socket = authenticated(target);
  // The authentication is now a minute old as well, so only the open socket can explain the online
  // state.
  server.advance(60);
  EXPECT_EQ(online(), true);
  socket->close();
  // The server notices the close on its own time, so this polls for about a second (50 × 20 ms) at
  // most.
  for (int i = 0; i < 50 && online() == true; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(online(), false);
}

}  // namespace
}  // namespace qx_remote_control_plane_test
