/*
 * Drives the session routes over HTTP and checks status codes, answers and who may see or change a
 * session. A request from the controller appears in the target's pending list, the target accepts
 * or rejects it, and either side may end it or, once accepted, report connectivity. An unpaired
 * third device gets 404 where a member of the session without the right to act gets 403. Session
 * state lives in the server, so the order of calls within a test matters, and expiry is reached by
 * advancing the server's clock, not by sleeping.
 */
#include <gtest/gtest.h>

#include "tests/control_plane/api_test_helpers.hpp"

namespace qx_remote_control_plane_test {
namespace {

// The server must stay the first member: members are built in declaration order and the devices
// register with it. GoogleTest builds a new fixture for each test, so each starts with its own
// server and devices.
class Sessions : public ::testing::Test {
 protected:
  InProcessServer server;
  TestDevice controller = server.registered("Controller");
  TestDevice target = server.registered("Target");
  TestDevice stranger = server.registered("Stranger");

  // Pairing has a direction: the first argument may control the second but not the reverse, which
  // the 403 for the target's own request relies on.
  void SetUp() override { pair(controller, target); }
  HttpAnswer post(TestDevice& device, const std::string& session_id, const std::string& action,
                  const nlohmann::json& body = nullptr) {
    return device.call("POST", "/v1/sessions/" + session_id + "/" + action, body);
  }
  // Copies the list out before the temporary answer is destroyed, so the caller holds a snapshot
  // and must ask again to see a change.
  nlohmann::json pending(TestDevice& device) {
    return device.call("GET", "/v1/sessions/pending").body["sessions"];
  }
};

TEST_F(Sessions, RequestsGoOnlyToControllableDevicesWithValidPermissions) {
  // In nlohmann::json a braced list of strings becomes an array, while a list of string-keyed
  // pairs becomes an object, so this body is an object with the permission array inside.
  const auto ask = [&](TestDevice& from, const std::string& to, const nlohmann::json& permissions) {
    return from
        .call("POST", "/v1/sessions", {{"requested_permissions", permissions}, {"target_device_id", to}})
        .status;
  };
  EXPECT_EQ(ask(target, controller.id(), {"screen_view"}), 403) << "paired, but not controllable";
  EXPECT_EQ(ask(controller, stranger.id(), {"screen_view"}), 404) << "not in the book";
  EXPECT_EQ(ask(stranger, target.id(), {"screen_view"}), 404) << "a stranger to the target";
  EXPECT_TRUE(pending(stranger).empty());
  EXPECT_TRUE(pending(target).empty()) << "a refused request reaches nobody";
  EXPECT_EQ(ask(controller, "not-an-id", {"screen_view"}), 400);
  // Refused are an empty list, input without viewing, an unknown name beside a good one, a
  // duplicate, and a plain string. The last case needs parentheses, as braces would turn it into a
  // one-element array.
  for (const nlohmann::json& permissions :
       {nlohmann::json::array(), nlohmann::json{"remote_input"},
        nlohmann::json{"screen_view", "file_transfer"}, nlohmann::json{"screen_view", "screen_view"},
        nlohmann::json("screen_view")}) {
    EXPECT_EQ(ask(controller, target.id(), permissions), 400) << permissions;
  }
  // The same pair succeeds with a valid list, so the 400s above come from the permissions and not
  // from the devices.
  EXPECT_EQ(ask(controller, target.id(), {"screen_view", "remote_input"}), 200);
}

TEST_F(Sessions, TheTargetSeesItsPendingRequestsUntilTheyExpire) {
  const std::string id = request_session(controller, target, {"screen_view", "remote_input"});
  const nlohmann::json listed = pending(target);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["session_id"], id);
  EXPECT_EQ(listed[0]["controller_device_id"], controller.id());
  EXPECT_EQ(listed[0]["controller_display_name"], "Controller");
  EXPECT_EQ(listed[0]["requested_permissions"], (nlohmann::json{"screen_view", "remote_input"}));
  EXPECT_TRUE(listed[0]["requested_at"].is_string());
  EXPECT_TRUE(listed[0]["expires_at"].is_string());
  EXPECT_TRUE(pending(controller).empty());
  EXPECT_TRUE(pending(stranger).empty());
  // 121 seconds take the request past its consent window; it then leaves the list without anyone
  // answering.
  server.advance(121);
  EXPECT_TRUE(pending(target).empty());
}

TEST_F(Sessions, OnlyTheTargetAnswersAndOnlyWhilePending) {
  const std::string id = request_session(controller, target);
  EXPECT_EQ(accept(controller, id).status, 403);
  EXPECT_EQ(accept(stranger, id).status, 404);
  EXPECT_EQ(accept(target, id, {"screen_view", "remote_input"}).status, 400) << "more than was asked for";
  // A subset of nothing requested is refused as well: the request was for viewing alone. These
  // four refusals leave the session pending, or the accept that follows could not return 200.
  EXPECT_EQ(accept(target, id, {"remote_input"}).status, 400);

  const HttpAnswer accepted = accept(target, id);
  ASSERT_EQ(accepted.status, 200) << accepted.text;
  EXPECT_EQ(accepted.body["session_id"], id);
  EXPECT_EQ(accepted.body["state"], "accepted");
  EXPECT_TRUE(accepted.body["ticket"].get<std::string>().starts_with(id + "."));
  EXPECT_EQ(accepted.body["granted_permissions"], nlohmann::json{"screen_view"});
  EXPECT_EQ(accepted.body["requested_permissions"], nlohmann::json{"screen_view"});
  EXPECT_GT(accepted.body["expires_in_seconds"].get<std::int64_t>(), 0);
  for (const char* member : {"username", "credential", "realm", "urls", "expires_at"}) {
    EXPECT_TRUE(accepted.body["turn"].contains(member)) << member;
  }
  EXPECT_TRUE(pending(target).empty());

  // The first answer is final: a repeated accept and a late reject both conflict with the accepted
  // state.
  EXPECT_EQ(accept(target, id).status, 409) << "second accept";
  EXPECT_EQ(post(target, id, "reject").status, 409);
}

TEST_F(Sessions, AnsweringAfterTheConsentWindowIsGone) {
  // Two requests are needed to try both answers on a session that only expired. 410 marks a lapsed
  // window, where 409 marks a session already answered or ended.
  const std::string accepted_late = request_session(controller, target);
  const std::string rejected_late = request_session(controller, target);
  server.advance(121);
  EXPECT_EQ(accept(target, accepted_late).status, 410);
  EXPECT_EQ(post(target, rejected_late, "reject").status, 410);
}

TEST_F(Sessions, RejectingEndsTheRequest) {
  const std::string id = request_session(controller, target);
  EXPECT_EQ(post(controller, id, "reject").status, 403);
  ASSERT_EQ(post(target, id, "reject").status, 200);
  EXPECT_TRUE(pending(target).empty());
  EXPECT_EQ(accept(target, id).status, 409);
}

TEST_F(Sessions, EitherSideEndsASessionAnyNumberOfTimes) {
  const std::string id = request_session(controller, target);
  ASSERT_EQ(accept(target, id).status, 200);
  EXPECT_EQ(post(stranger, id, "end").status, 404);
  EXPECT_EQ(post(controller, id, "end").status, 200);
  EXPECT_EQ(post(target, id, "end").status, 200);
  // Third end of the same session: it still reports "ended" rather than a conflict, so a client
  // can repeat the call.
  EXPECT_EQ(post(controller, id, "end").body["state"], "ended");
  // A well-formed id that belongs to no session, so the 404 is about the lookup and not the
  // format.
  EXPECT_EQ(post(target, "7d444840-9dc0-11d1-b245-5ffdce74fad2", "end").status, 404);

  // A controller that gives up before the answer ends the request for the target too.
  const std::string withdrawn = request_session(controller, target);
  ASSERT_EQ(post(controller, withdrawn, "end").status, 200);
  EXPECT_TRUE(pending(target).empty());
  // 409 and not 410, because the session was ended by the controller while its consent window was
  // still open.
  EXPECT_EQ(accept(target, withdrawn).status, 409);
}

TEST_F(Sessions, ConnectivityReportsAreCheckedAndStoredForAcceptedSessions) {
  const std::string id = request_session(controller, target);
  const nlohmann::json report{{"transport", "webrtc"},
                              {"route", "direct"},
                              {"local_candidate_type", "host"},
                              {"remote_candidate_type", "srflx"},
                              {"protocol", "udp"},
                              {"rtt_ms", 12}};
  EXPECT_EQ(post(controller, id, "connectivity", report).status, 409) << "still pending";
  ASSERT_EQ(accept(target, id).status, 200);
  EXPECT_EQ(post(controller, id, "connectivity", report).status, 200);
  // A relayed connection may leave the candidate types, protocol and round-trip time null. It is
  // sent by the target, so both sides of a session can report.
  const nlohmann::json relay{
      {"transport", "encrypted_websocket_relay"}, {"route", "relay"},    {"local_candidate_type", nullptr},
      {"remote_candidate_type", nullptr},         {"protocol", nullptr}, {"rtt_ms", nullptr}};
  EXPECT_EQ(post(target, id, "connectivity", relay).status, 200);
  EXPECT_EQ(post(stranger, id, "connectivity", relay).status, 404);

  // Copies the accepted report and alters one member, so a 400 can be traced to that member alone.
  const auto changed = [&](const char* member, const nlohmann::json& value) {
    nlohmann::json copy = report;
    copy[member] = value;
    return copy;
  };
  // The session is accepted by now, so these fail on content and not on state. A round-trip time
  // of 12 passed above, while -1 and 600001 are refused; the last case is not an object at all.
  for (const nlohmann::json& bad :
       {changed("transport", "carrier-pigeon"), changed("route", nullptr), changed("protocol", "sctp"),
        changed("rtt_ms", 600001), changed("rtt_ms", -1), changed("local_candidate_type", "mdns"),
        nlohmann::json("webrtc")}) {
    EXPECT_EQ(post(controller, id, "connectivity", bad).status, 400) << bad;
  }
}

}  // namespace
}  // namespace qx_remote_control_plane_test
