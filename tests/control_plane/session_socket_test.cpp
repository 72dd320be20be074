/*
 * Runs the session WebSocket end to end on a real server: a ticket admits a socket, "ready"
 * confirms it, "peer.ready" follows once both sides are in, and texts then pass between them. The
 * fixture obtains both tickets before each test. The remaining tests cover the ways a relay stops:
 * a peer closing, the session ending or expiring, an oversized message, a peer that never comes,
 * and a server drain.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "protocol/hashing.hpp"
#include "tests/control_plane/api_test_helpers.hpp"

namespace qx_remote_control_plane_test {
namespace {

using namespace std::chrono_literals;

// An accepted session with both tickets: the target's from the answer, the controller's from its
// presence event.
class SessionSocket : public ::testing::Test {
 protected:
  // The wait is a constructor argument because the server is a member, built before SetUp runs; a
  // derived fixture could not change it there.
  explicit SessionSocket(std::chrono::seconds peer_wait = 60s) : server({}, peer_wait) {}

  InProcessServer server;
  TestDevice controller = server.registered("Controller");
  TestDevice target = server.registered("Target");
  std::string session_id;
  std::string target_ticket;
  std::string controller_ticket;

  // The presence socket has to be authenticated before the target accepts, since the controller's
  // ticket arrives there as an event. Reading "authenticated" first leaves that event as the next
  // message. If an ASSERT fails here, GoogleTest skips the test body.
  void SetUp() override {
    pair(controller, target);
    auto presence = TestSocket::open(server.origin(), "/v1/ws/presence");
    ASSERT_TRUE(presence);
    presence->send(controller.presence_authentication().dump());
    ASSERT_EQ((*presence->receive_json())["type"], "authenticated");
    session_id = request_session(controller, target);
    const HttpAnswer accepted = accept(target, session_id);
    ASSERT_EQ(accepted.status, 200);
    target_ticket = accepted.body["ticket"];
    const auto event = presence->receive_json();
    ASSERT_TRUE(event);
    controller_ticket = (*event)["ticket"];
  }

  std::unique_ptr<TestSocket> join(const std::optional<std::string>& ticket) {
    auto socket = TestSocket::open(server.origin(), "/v1/ws/session", ticket);
    EXPECT_TRUE(socket);
    return socket;
  }
  // Both sides joined: each has seen "ready" and "peer.ready".
  std::pair<std::unique_ptr<TestSocket>, std::unique_ptr<TestSocket>> both_joined() {
    // The order of reads matters: the controller sees "ready" before the target joins, so its
    // "peer.ready" can only follow from that join. With all four messages consumed, the next text
    // a test receives is relayed traffic.
    auto from_controller = join(controller_ticket);
    EXPECT_EQ(from_controller->receive_json(), (nlohmann::json{{"type", "ready"}}));
    auto from_target = join(target_ticket);
    EXPECT_EQ(from_target->receive_json(), (nlohmann::json{{"type", "ready"}}));
    EXPECT_EQ(from_controller->receive_json(), (nlohmann::json{{"type", "peer.ready"}}));
    EXPECT_EQ(from_target->receive_json(), (nlohmann::json{{"type", "peer.ready"}}));
    return {std::move(from_controller), std::move(from_target)};
  }
  // A refusal does not show in the handshake: the socket opens, receives one "error" message
  // without a reason, and is then closed.
  void expect_refused(const std::optional<std::string>& ticket, const char* why) {
    auto socket = join(ticket);
    ASSERT_TRUE(socket) << why;
    EXPECT_EQ(socket->receive_json(), (nlohmann::json{{"type", "error"}})) << why;
    EXPECT_TRUE(socket->closed_within(5s)) << why;
  }
};

TEST_F(SessionSocket, RelaysTextsUnchangedAndInOrderBothWays) {
  auto [from_controller, from_target] = both_joined();
  // All 50 texts are sent before the first is read. The number in each one makes a lost, repeated
  // or reordered message fail the comparison.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(from_controller->send(R"({"payload":{"kind":"controller.keepalive"},"seq":)" +
                                      std::to_string(i) + R"(,"type":"signal"})"));
  }
  for (int i = 0; i < 50; ++i) {
    const auto text = from_target->receive();
    ASSERT_TRUE(text) << i;
    EXPECT_EQ(*text, R"({"payload":{"kind":"controller.keepalive"},"seq":)" + std::to_string(i) +
                         R"(,"type":"signal"})");
  }
  // Messages of 1 MiB, as the relay transport carries frames, pass through whole.
  for (const char fill : {'a', 'b', 'c'}) {
    // A different letter fills each message, so mixed or swapped content would show.
    ASSERT_TRUE(from_target->send(std::string(1024 * 1024, fill)));
  }
  for (const char fill : {'a', 'b', 'c'}) {
    const auto text = from_controller->receive(10s);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::string(1024 * 1024, fill));
  }
}

TEST_F(SessionSocket, RefusesTicketsThatAreMissingForeignUnknownOrSpent) {
  expect_refused(std::nullopt, "no ticket");
  expect_refused(qx_remote_protocol::random_nonce() + qx_remote_protocol::random_nonce(), "unknown ticket");
  expect_refused(controller_ticket + "x", "altered ticket");
  // Keeping this socket open shows that joining spends the ticket, not closing.
  auto first = join(target_ticket);
  ASSERT_EQ(first->receive_json(), (nlohmann::json{{"type", "ready"}}));
  expect_refused(target_ticket, "ticket used before");
}

TEST_F(SessionSocket, RefusesTicketsOfAnEndedSession) {
  // The controller's ticket has not been used yet, so the refusal below comes from the ended
  // session and not from reuse.
  ASSERT_EQ(controller.call("POST", "/v1/sessions/" + session_id + "/end").status, 200);
  expect_refused(controller_ticket, "session ended");
}

TEST_F(SessionSocket, ClosingOneSideClosesTheOther) {
  auto [from_controller, from_target] = both_joined();
  from_target->close();
  EXPECT_TRUE(from_controller->closed_within(5s));
}

TEST_F(SessionSocket, EndingTheSessionClosesBothSockets) {
  auto [from_controller, from_target] = both_joined();
  ASSERT_EQ(target.call("POST", "/v1/sessions/" + session_id + "/end").status, 200);
  EXPECT_TRUE(from_controller->closed_within(5s));
  EXPECT_TRUE(from_target->closed_within(5s));
}

TEST_F(SessionSocket, AMessageAboveTwoMebibytesEndsTheSession) {
  auto [from_controller, from_target] = both_joined();
  // One byte over the limit: 2 * 1024 * 1024 + 1 = 2097153. The sender's side must yield no
  // further text either.
  from_controller->send(std::string(2 * 1024 * 1024 + 1, 'x'));
  EXPECT_TRUE(from_target->closed_within(10s));
  EXPECT_FALSE(from_controller->receive(2s));
}

// The same session on a server that lets a session socket wait only two seconds for its peer.
class SessionSocketWithShortPeerWait : public SessionSocket {
 protected:
  SessionSocketWithShortPeerWait() : SessionSocket(2s) {}
};

TEST_F(SessionSocketWithShortPeerWait, ASocketLeftAloneIsClosedWhenTheWaitEnds) {
  auto alone = join(controller_ticket);
  ASSERT_EQ(alone->receive_json(), (nlohmann::json{{"type", "ready"}}));
  // "ready" alone does not stop the wait; the ten seconds are slack on top of the two-second
  // limit.
  EXPECT_TRUE(alone->closed_within(10s));
}

TEST_F(SessionSocketWithShortPeerWait, AJoinedPairOutlivesTheWait) {
  auto [from_controller, from_target] = both_joined();
  // Three seconds pass the two-second wait, so a relay that still works shows that the peer's
  // arrival lifted it.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(from_controller->send("still here"));
  EXPECT_EQ(from_target->receive(), "still here");
}

TEST_F(SessionSocketWithShortPeerWait, AJoinedPairIsClosedAtTheSessionsExpiry) {
  auto [from_controller, from_target] = both_joined();
  // The expiry is read when the wait ends, two seconds from now.
  server.advance(8 * 3600);
  // The clock moved 28800 seconds ahead while the wait was still running, so the check at its end
  // finds the session expired and closes both sockets.
  EXPECT_TRUE(from_controller->closed_within(10s));
  EXPECT_TRUE(from_target->closed_within(10s));
}

// Drain, as on SIGTERM: new connections are refused at once (the load balancer's health check fails),
// a running relay goes on until its session ends or the limit comes.
TEST_F(SessionSocket, ADrainingServerLetsARunningRelayFinish) {
  auto [from_controller, from_target] = both_joined();
  // The drain blocks while a relay runs, so it needs its own thread to let the test keep using the
  // sockets.
  auto drained = std::async(std::launch::async, [this] { server.drain(60s); });
  const auto refused_by = std::chrono::steady_clock::now() + 10s;
  // The other thread may not have begun draining yet, so the health check is polled until it stops
  // answering 200, for ten seconds at most.
  while (http_request(server.origin(), "GET", "/healthz").status == 200 &&
         std::chrono::steady_clock::now() < refused_by) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(http_request(server.origin(), "GET", "/healthz").status, 200);
  ASSERT_TRUE(from_controller->send("during the drain"));
  EXPECT_EQ(from_target->receive(), "during the drain");
  from_controller->close();
  // Ready within ten seconds of the close, far below the 60-second limit if the steps above ran
  // quickly: the drain ended because the relay did.
  EXPECT_EQ(drained.wait_for(10s), std::future_status::ready);
}

TEST_F(SessionSocket, ADrainClosesRelaysStillRunningAtItsLimit) {
  auto [from_controller, from_target] = both_joined();
  // A limit of zero gives the running relay no time to finish, so both sockets are closed though
  // neither side asked for it.
  server.drain(0s);
  EXPECT_TRUE(from_controller->closed_within(10s));
  EXPECT_TRUE(from_target->closed_within(10s));
}

}  // namespace
}  // namespace qx_remote_control_plane_test
