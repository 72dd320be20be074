/*
 * Checks that two server instances sharing one PostgreSQL database act as one service. Some tests
 * send competing requests to both instances at once and expect a single winner, for nonces,
 * pairing codes, failure limits and session answers. Others act on one instance and look for the
 * effect on the other, through presence events, relay sockets and online status. Each server has
 * its own clock, so tests that depend on time advance both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <vector>

#include "control_plane/database.hpp"
#include "control_plane/presence_store.hpp"
#include "protocol/hashing.hpp"
#include "tests/control_plane/api_test_helpers.hpp"

namespace qx_remote_control_plane_test {
namespace {

using namespace std::chrono_literals;
using qx_remote_test::PostgresqlDatabase;

// Two instances on one PostgreSQL database, as behind a load balancer.
class SharedStore : public ::testing::Test {
 protected:
  // Declared before the servers so that it is built first and destroyed last, outliving both of
  // them.
  PostgresqlDatabase database;
  InProcessServer first{database};
  InProcessServer second{database};

  // A device registered through the first instance that calls `instance`.
  TestDevice on(const InProcessServer& instance, const TestDevice& device) {
    // The copy keeps the device's identity and changes only where its calls go, so both instances
    // see the same device. The original keeps its own origin.
    TestDevice copy = device;
    copy.set_origin(instance.origin());
    return copy;
  }
};

// Runs every call at once (each on its own thread, released together) and returns their statuses.
std::vector<int> all_at_once(const std::vector<std::function<int()>>& calls) {
  std::promise<void> go;
  // Each task holds a copy of the shared future, as a plain future could be waited on by one owner
  // only.
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<int>> running;
  for (const auto& call : calls) {
    // The async policy is required: a deferred task would not start until get(), and the calls
    // would run one after another.
    running.push_back(std::async(std::launch::async, [start, call] {
      start.wait();
      return call();
    }));
  }
  go.set_value();
  std::vector<int> statuses;
  // get() waits for each thread, so no call outlives this function and callers may capture their
  // locals by reference. Sorting removes the finishing order: 401 then 200 becomes {200, 401}.
  for (auto& result : running) statuses.push_back(result.get());
  std::sort(statuses.begin(), statuses.end());
  return statuses;
}

TEST_F(SharedStore, OneSignedRequestSentToBothInstancesAtOnceIsAcceptedOnce) {
  TestDevice device = first.registered("Laptop");
  // A race may go well by luck, so it is repeated, with a new nonce each round.
  for (int round = 0; round < 10; ++round) {
    const std::string nonce = qx_remote_protocol::random_nonce();
    // Signed once and sent twice, so both instances get the same nonce. Whichever records it first
    // answers 200, and the other must see it as used and answer 401.
    const Headers headers = signature_headers(device.key(), device.id(), "POST", "/v1/devices/heartbeat",
                                              nullptr, static_cast<std::uint64_t>(first.now()), nonce);
    const auto send_to = [&](const InProcessServer& instance) {
      return [&instance, &headers] {
        return http_request(instance.origin(), "POST", "/v1/devices/heartbeat", {}, headers).status;
      };
    };
    EXPECT_EQ(all_at_once({send_to(first), send_to(second)}), (std::vector<int>{200, 401}))
        << "round " << round;
  }
}

TEST_F(SharedStore, OnePairingCodeClaimedFromBothInstancesAtOnceIsClaimedOnce) {
  TestDevice target = first.registered("Target");
  TestDevice one = on(first, first.registered("One"));
  TestDevice other = on(second, first.registered("Other"));
  for (int round = 0; round < 5; ++round) {
    const HttpAnswer code = target.call("POST", "/v1/pairing-codes");
    ASSERT_EQ(code.status, 200) << code.text;
    // Both devices claim the same new code. The loser gets 404, the same answer as for a wrong
    // code.
    const nlohmann::json body{{"code", code.body["code"]}};
    const auto statuses =
        all_at_once({[&] { return one.call("POST", "/v1/pairings/claim", body).status; },
                     [&] { return other.call("POST", "/v1/pairings/claim", body).status; }});
    EXPECT_EQ(statuses, (std::vector<int>{200, 404})) << "round " << round;
  }
}

TEST_F(SharedStore, FailedPairingClaimsCountOnEveryInstance) {
  TestDevice guesser = first.registered("Guesser");
  TestDevice elsewhere = on(second, guesser);
  const nlohmann::json wrong{{"code", "00000000"}};
  // One at a time, alternating: the sixth failure in a minute is refused wherever it lands.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Attempts 0, 2 and 4 go to the first instance, 1 and 3 to the second. Neither sees five
    // failures itself, so the 429s below need a shared count.
    TestDevice& caller = attempt % 2 == 0 ? guesser : elsewhere;
    EXPECT_EQ(caller.call("POST", "/v1/pairings/claim", wrong).status, 404) << "attempt " << attempt;
  }
  EXPECT_EQ(guesser.call("POST", "/v1/pairings/claim", wrong).status, 429);
  EXPECT_EQ(elsewhere.call("POST", "/v1/pairings/claim", wrong).status, 429);

  // All at once on both instances: still five failures at most before the limit holds.
  TestDevice rapid = first.registered("Rapid");
  TestDevice rapid_elsewhere = on(second, rapid);
  std::vector<std::function<int()>> guesses;
  for (int i = 0; i < 10; ++i) {
    // The lambda captures the device that this reference names, which outlives the loop, so the
    // stored call stays valid after the iteration ends.
    TestDevice& caller = i % 2 == 0 ? rapid : rapid_elsewhere;
    guesses.push_back([&caller, &wrong] { return caller.call("POST", "/v1/pairings/claim", wrong).status; });
  }
  const auto statuses = all_at_once(guesses);
  // Exactly five and five out of ten: if instances checked the count before recording a failure as
  // separate steps, parallel guesses could slip past the limit.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 404), 5);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 5);
}

TEST_F(SharedStore, ASessionIsAnsweredOnceWhenBothInstancesAnswerAtOnce) {
  TestDevice controller = first.registered("Controller");
  TestDevice target = first.registered("Target");
  TestDevice target_elsewhere = on(second, target);
  pair(controller, target);
  for (int round = 0; round < 5; ++round) {
    const std::string session = request_session(controller, target);
    const auto accepting = [&](TestDevice& device) {
      // The device is captured by reference and the session id by value; both lambdas then run on
      // other threads while this round waits for them.
      return [&device, session] { return accept(device, session).status; };
    };
    const auto rejecting = [&](TestDevice& device) {
      return [&device, session] { return device.call("POST", "/v1/sessions/" + session + "/reject").status; };
    };
    // Two acceptances, or an acceptance and a rejection: the state moves once, the other answer is late.
    const auto statuses = round % 2 == 0 ? all_at_once({accepting(target), accepting(target_elsewhere)})
                                         : all_at_once({accepting(target), rejecting(target_elsewhere)});
    // Rounds 0, 2 and 4 race two acceptances, 1 and 3 an acceptance against a rejection. Either
    // may win, so only the pair of statuses is checked.
    EXPECT_EQ(statuses, (std::vector<int>{200, 409})) << "round " << round;
  }
}

TEST_F(SharedStore, PresenceEventsReachASocketOnTheOtherInstance) {
  TestDevice controller = first.registered("Controller");
  TestDevice target = on(second, first.registered("Target"));
  pair(controller, target);
  auto presence = TestSocket::open(first.origin(), "/v1/ws/presence");
  ASSERT_TRUE(presence);
  presence->send(controller.presence_authentication().dump());
  // Waiting for this reply ensures the socket is authenticated before any session event is due.
  ASSERT_EQ((*presence->receive_json())["type"], "authenticated");

  const std::string accepted_session = request_session(controller, target);
  const HttpAnswer accepted = accept(target, accepted_session);
  ASSERT_EQ(accepted.status, 200) << accepted.text;
  const auto event = presence->receive_json();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["type"], "session.accepted");
  EXPECT_EQ((*event)["session_id"], accepted_session);

  // A second request is needed because the first is already accepted and can no longer be
  // rejected.
  const std::string rejected_session = request_session(controller, target);
  ASSERT_EQ(target.call("POST", "/v1/sessions/" + rejected_session + "/reject").status, 200);
  const auto rejection = presence->receive_json();
  ASSERT_TRUE(rejection);
  EXPECT_EQ((*rejection)["type"], "session.rejected");
  EXPECT_EQ((*rejection)["session_id"], rejected_session);

  // Ending the session on the second instance closes its relay sockets on the first.
  auto controller_socket =
      TestSocket::open(first.origin(), "/v1/ws/session", (*event)["ticket"].get<std::string>());
  ASSERT_TRUE(controller_socket);
  // The ticket came from an acceptance handled by the second instance, yet the first one admits
  // it.
  EXPECT_EQ(controller_socket->receive_json(), (nlohmann::json{{"type", "ready"}}));
  ASSERT_EQ(target.call("POST", "/v1/sessions/" + accepted_session + "/end").status, 200);
  EXPECT_TRUE(controller_socket->closed_within(10s));
}

TEST_F(SharedStore, APresenceSocketOnOneInstanceMakesTheDeviceOnlineOnEvery) {
  TestDevice controller = on(second, first.registered("Controller"));
  TestDevice target = first.registered("Target");
  pair(controller, target);
  // The controller asks the second instance, and its only paired device is the target, hence index
  // 0.
  const auto online = [&] {
    const HttpAnswer book = controller.call("GET", "/v1/address-book");
    EXPECT_EQ(book.status, 200) << book.text;
    return book.body["devices"][0]["online"].get<bool>();
  };
  // Past the heartbeat's grace, only a presence socket keeps the target online.
  first.advance(45);
  second.advance(45);
  // Baseline: without a socket the target counts as offline, so a later true has to come from the
  // presence connection.
  EXPECT_FALSE(online());

  auto presence = TestSocket::open(first.origin(), "/v1/ws/presence");
  ASSERT_TRUE(presence);
  presence->send(target.presence_authentication().dump());
  ASSERT_EQ((*presence->receive_json())["type"], "authenticated");
  // Another 45 seconds pass after authentication, so the online answer cannot rest on the moment
  // of connecting.
  first.advance(45);
  second.advance(45);
  EXPECT_TRUE(online()) << "the socket is on the first instance, the question on the second";

  // The instance that held the socket stops: its presence goes with it.
  first.restart();
  // The second instance's clock has not moved since the last check, so the change comes from the
  // row being removed and not from its age.
  EXPECT_FALSE(online());

  // An instance that died could not remove its rows: they count until they are as old as the bound.
  auto store = qx_remote_control_plane::Database::open(database.uri());
  // Writes straight to the database to leave a row that belongs to no running instance, as a crash
  // would.
  ASSERT_TRUE(store) << store.error().to_string();
  auto db = (*store)->lease();
  ASSERT_TRUE(db);
  // Taken from the second instance, because its clock decides how old the row is when the
  // controller asks.
  const std::int64_t now = second.now();
  using qx_remote_control_plane::kPresenceStaleSeconds;
  // The row starts one second younger than the bound and still counts. After advance(1) its age
  // equals kPresenceStaleSeconds, and it no longer does.
  ASSERT_TRUE(
      record_presence(**db, {"dead-socket", target.id(), "dead-instance"}, now - kPresenceStaleSeconds + 1));
  EXPECT_TRUE(online());
  second.advance(1);
  EXPECT_FALSE(online());
}

}  // namespace
}  // namespace qx_remote_control_plane_test
