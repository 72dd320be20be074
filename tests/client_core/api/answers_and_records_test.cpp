#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/api/built_in_root_certificates.hpp"
#include "client_core/api/path_segment.hpp"
#include "client_core/api/records.hpp"
#include "tests/support/nesting_cases.hpp"

namespace qx_remote_client_core::api {
namespace {

using nlohmann::json;

TEST(SuccessJson, NonSuccessStatusUsesTheStandardReasonAndTheRawBodyAsLossyText) {
  struct Case {
    unsigned status;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {500, "boom", "control plane returned 500 Internal Server Error: boom"},
      {403, R"({"error":"nope"})", R"(control plane returned 403 Forbidden: {"error":"nope"})"},
      {404, "", "control plane returned 404 Not Found: "},
      {302, "moved", "control plane returned 302 Found: moved"},
      {460, "x", "control plane returned 460: x"},
      {400, "ok \xF0\x9F\x98\x80", "control plane returned 400 Bad Request: ok \xF0\x9F\x98\x80"},
      // Each maximal ill-formed subpart becomes one U+FFFD.
      {400,
       "a\xFF\xFE"
       "b",
       "control plane returned 400 Bad Request: a\uFFFD\uFFFD"
       "b"},
      {400, "\xE2\x82", "control plane returned 400 Bad Request: \uFFFD"},
      {400, "\xED\xA0\x80!", "control plane returned 400 Bad Request: \uFFFD\uFFFD\uFFFD!"},
      {400, "\xC0\xAF", "control plane returned 400 Bad Request: \uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    auto parsed = success_json(HttpResponse{c.status, c.body, std::nullopt});
    ASSERT_FALSE(parsed) << c.status;
    EXPECT_EQ(parsed.error().to_string(), c.message);
  }
}

TEST(SuccessJson, TwoHundredsAreParsedAndUnparseableBodiesFail) {
  auto parsed = success_json(HttpResponse{201, R"({"b":1,"a":[true,null]})", std::nullopt});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, json::parse(R"({"a":[true,null],"b":1})"));

  for (const char* body : {"", "not json", "{\"a\":", "{} trailing"}) {
    auto failed = success_json(HttpResponse{204, body, std::nullopt});
    ASSERT_FALSE(failed) << body;
    EXPECT_EQ(failed.error().message(), "invalid control-plane JSON response");
    EXPECT_EQ(failed.error().causes().size(), 1u) << "parser message missing";
  }
}

// A hostile control plane cannot make the client walk a document nested past the limit.
TEST(SuccessJson, AnAnswerNestedPastTheLimitIsUnparseable) {
  for (const auto& c : qx_remote_test::nesting_cases()) {
    const auto parsed = success_json(HttpResponse{200, c.text, std::nullopt});
    if (c.within_limit) {
      EXPECT_TRUE(parsed) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().to_string(), "invalid control-plane JSON response: JSON nesting is too deep")
          << c.name;
    }
  }
}

TEST(SuccessJson, AReadFailureAfterTheHeadersIsReportedAsIs) {
  auto parsed = success_json(HttpResponse{200, "{", qx_remote_protocol::Error("cannot read the body")});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().to_string(), "cannot read the body");
}

json full_turn() {
  return {{"username", "u"},
          {"credential", "c"},
          {"realm", "r"},
          {"urls", {"turn:t.example.net:3478"}},
          {"expires_at", "2026-12-15T04:00:00Z"},
          {"extra", 1}};
}

json full_accepted() {
  return {{"session_id", "s-1"},
          {"state", "accepted"},
          {"ticket", "t"},
          {"turn", full_turn()},
          {"requested_permissions", {"screen_view", "remote_input"}},
          {"granted_permissions", {"screen_view"}},
          {"expires_in_seconds", 120}};
}

TEST(Records, MissingPermissionListsMeanScreenViewOnly) {
  EXPECT_EQ(screen_view_permissions(), (std::vector<std::string>{"screen_view"}));

  json pending{{"session_id", "s-1"},
               {"controller_device_id", "c-1"},
               {"controller_display_name", "Desk"},
               {"requested_at", "t0"},
               {"expires_at", "t1"},
               {"unknown", {1, 2}}};
  auto session = read_pending_session(pending);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->requested_permissions, screen_view_permissions());
  EXPECT_EQ(session->controller_display_name, "Desk");

  json accepted = full_accepted();
  accepted.erase("granted_permissions");
  accepted.erase("requested_permissions");
  auto read = read_session_accepted(accepted);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->granted_permissions, screen_view_permissions());
  EXPECT_EQ(read->requested_permissions, screen_view_permissions());
  EXPECT_EQ(read->turn.urls, (std::vector<std::string>{"turn:t.example.net:3478"}));
  EXPECT_EQ(read->expires_in_seconds, 120u);
}

TEST(Records, SessionAcceptedRefusesMissingOrOutOfRangeMembers) {
  struct Case {
    const char* pointer;
    json value;  // null with erase = remove the member
    bool erase;
    const char* message;
  };
  const Case cases[] = {
      {"/ticket", nullptr, true, R"(member "ticket" is missing)"},
      {"/turn", nullptr, true, R"(member "turn" is missing)"},
      {"/turn/urls", "turn:x", false, R"(turn: member "urls" must be a list of texts)"},
      {"/expires_in_seconds", -1, false, R"(member "expires_in_seconds" must be a non-negative integer)"},
      {"/expires_in_seconds", 1.5, false, R"(member "expires_in_seconds" must be a non-negative integer)"},
      {"/expires_in_seconds", "120", false, R"(member "expires_in_seconds" must be a non-negative integer)"},
      {"/granted_permissions",
       {"screen_view", 3},
       false,
       R"(member "granted_permissions" must be a list of texts)"},
      {"/state", nullptr, false, R"(member "state" must be a text)"},
  };
  for (const Case& c : cases) {
    json accepted = full_accepted();
    const json::json_pointer pointer(c.pointer);
    if (c.erase) {
      accepted[pointer.parent_pointer()].erase(pointer.back());
    } else {
      accepted[pointer] = c.value;
    }
    auto read = read_session_accepted(accepted);
    ASSERT_FALSE(read) << c.pointer;
    EXPECT_EQ(read.error().to_string(), c.message);
  }
  EXPECT_EQ(read_session_accepted(json::array()).error().to_string(), "expected an object, found array");
}

json device(json changes) {
  json value{{"public_id", "d-1"},   {"display_name", "Laptop"}, {"platform", "linux"}, {"last_seen_at", "t"},
             {"controllable", true}, {"online", false},          {"position", 0}};
  value.update(changes);
  return value;
}

TEST(Records, AddressBookOptionalMembersAndStrictNumbers) {
  json book{{"groups",
             {{{"id", "g-1"}, {"name", "Home"}, {"position", -2147483648LL}},
              {{"id", "g-2"}, {"name", "Kids"}, {"parent_group_id", "g-1"}, {"position", 2147483647}}}},
            {"devices", {device({{"alias", nullptr}}), device({{"alias", "Mum"}, {"group_id", "g-2"}})}},
            {"generated_at", "now"}};
  auto read = read_address_book(book);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->groups[0].parent_group_id, std::nullopt);
  EXPECT_EQ(read->groups[0].position, -2147483648LL);
  EXPECT_EQ(read->groups[1].parent_group_id, "g-1");
  EXPECT_EQ(read->devices[0].alias, std::nullopt);
  EXPECT_EQ(read->devices[0].group_id, std::nullopt);
  EXPECT_EQ(read->devices[1].alias, "Mum");
  EXPECT_EQ(read->devices[1].group_id, "g-2");

  json no_online = book;
  no_online["devices"][1].erase("online");
  EXPECT_EQ(read_address_book(no_online).error().to_string(), R"(devices[1]: member "online" is missing)");

  json big_position = book;
  big_position["groups"][1]["position"] = 2147483648LL;
  EXPECT_EQ(read_address_book(big_position).error().to_string(),
            R"(groups[1]: member "position" must be a 32-bit integer)");

  json alias_number = book;
  alias_number["devices"][0]["alias"] = 5;
  EXPECT_FALSE(read_address_book(alias_number));
}

// Only our control plane lists capabilities: anything else there says nothing, and never fails the book.
TEST(Records, AddressBookCapabilitiesOfferInputOnlyWhenListed) {
  const std::pair<json, bool> cases[] = {
      {json::array({"remote_input"}), true},
      {json::array({"other", "remote_input"}), true},
      {json::array(), false},
      {json::array({"remote_inputs", 1}), false},
      {"remote_input", false},
      {nullptr, false},
  };
  for (const auto& [capabilities, offered] : cases) {
    json book{{"groups", json::array()},
              {"devices", {device({{"capabilities", capabilities}}), device({})}},
              {"generated_at", "now"}};
    auto read = read_address_book(book);
    ASSERT_TRUE(read) << capabilities;
    EXPECT_EQ(read->devices[0].accepts_remote_input, offered) << capabilities;
    EXPECT_FALSE(read->devices[1].accepts_remote_input) << "no member";
  }
}

TEST(Records, PendingSessionsListIsAllOrNothing) {
  json good{
      {"session_id", "s"},    {"controller_device_id", "c"}, {"controller_display_name", "n"},
      {"requested_at", "t0"}, {"expires_at", "t1"},          {"requested_permissions", {"screen_view"}}};
  auto two = read_pending_sessions(json{{"sessions", {good, good}}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);

  json broken = good;
  broken.erase("expires_at");
  const std::pair<json, const char*> cases[] = {
      {json::object(), R"(member "sessions" is missing)"},
      {json{{"sessions", "none"}}, R"(member "sessions" must be a list)"},
      {json{{"sessions", {good, broken}}}, R"(sessions[1]: member "expires_at" is missing)"},
      {json{{"sessions", {good, 7}}}, "sessions[1]: expected an object, found number"},
  };
  for (const auto& [answer, message] : cases) {
    auto read = read_pending_sessions(answer);
    ASSERT_FALSE(read) << answer;
    EXPECT_EQ(read.error().to_string(), message);
  }
}

TEST(PathSegment, ControlPlaneIdentifiersCannotLeaveTheirSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"0f8e2c1a-6b7d-4c3e-9a2b-1d0e9f8a7b6c", "0f8e2c1a-6b7d-4c3e-9a2b-1d0e9f8a7b6c"},
      {"A_b.c~1", "A_b.c~1"},
      {"../devices/heartbeat", "..%2Fdevices%2Fheartbeat"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a?b#c d%", "a%3Fb%23c%20d%25"},
  };
  for (const auto& [identifier, segment] : cases) EXPECT_EQ(path_segment(identifier), segment);
}

TEST(BuiltInRootCertificates, HoldsManyParseableRootCertificates) {
  const std::string_view pem = built_in_root_certificates();
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  ASSERT_NE(bio, nullptr);
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(infos, nullptr);
  int certificates = 0;
  for (int index = 0; index < sk_X509_INFO_num(infos); ++index) {
    if (sk_X509_INFO_value(infos, index)->x509 != nullptr) ++certificates;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  // The public web root list holds well over a hundred authorities.
  EXPECT_GT(certificates, 100);
}

}  // namespace
}  // namespace qx_remote_client_core::api
