/*
 * Exercises pairing codes over HTTP against a server inside the test process. One device asks for
 * a code, another claims it, and the address books show who may control whom. Expiry and the
 * guessing limits are reached by advancing the server's clock instead of waiting, so the order of
 * claims and clock steps decides each expected status.
 */
#include <gtest/gtest.h>

#include "tests/control_plane/api_test_helpers.hpp"

namespace qx_remote_control_plane_test {
namespace {

class Pairing : public ::testing::Test {
 protected:
  // The devices below register with this server in their initializers, so it has to be declared
  // first.
  InProcessServer server;
  TestDevice target = server.registered("Target");
  TestDevice controller = server.registered("Controller");

  std::string new_code(TestDevice& owner) {
    const HttpAnswer answer = owner.call("POST", "/v1/pairing-codes");
    EXPECT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body["expires_in_seconds"], 300);
    // A missing code becomes an empty string, so a failed request shows up as failed expectations
    // instead of an exception.
    return answer.body.value("code", "");
  }
  int claim(TestDevice& claimer, const std::string& code) {
    return claimer.call("POST", "/v1/pairings/claim", {{"code", code}}).status;
  }
};

TEST_F(Pairing, ClaimingPairsBothBooksWithControlOnlyForTheClaimer) {
  const std::string code = new_code(target);
  ASSERT_EQ(code.size(), 8u);
  // Digits only, so a code may start with zeros and has to travel as text.
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  const HttpAnswer claimed = controller.call("POST", "/v1/pairings/claim", {{"code", code}});
  ASSERT_EQ(claimed.status, 200);
  EXPECT_EQ(claimed.body["target_device_id"], target.id());

  const auto controller_book = controller.call("GET", "/v1/address-book").body;
  ASSERT_EQ(controller_book["devices"].size(), 1u);
  EXPECT_EQ(controller_book["devices"][0]["public_id"], target.id());
  EXPECT_EQ(controller_book["devices"][0]["controllable"], true);
  const auto target_book = target.call("GET", "/v1/address-book").body;
  ASSERT_EQ(target_book["devices"].size(), 1u);
  EXPECT_EQ(target_book["devices"][0]["public_id"], controller.id());
  EXPECT_EQ(target_book["devices"][0]["controllable"], false);

  // Pairing the other way round later makes both controllable, without duplicate entries.
  ASSERT_EQ(claim(target, new_code(controller)), 200);
  const auto both = target.call("GET", "/v1/address-book").body;
  ASSERT_EQ(both["devices"].size(), 1u);
  EXPECT_EQ(both["devices"][0]["controllable"], true);
}

TEST_F(Pairing, ACodeWorksOnceBeforeItExpiresAndOnlyForOthers) {
  TestDevice third = server.registered("Third");
  const std::string code = new_code(target);
  // The refusal must not use the code up: the next line claims the same code successfully.
  EXPECT_EQ(claim(target, code), 400) << "own code";
  EXPECT_EQ(claim(controller, code), 200);
  EXPECT_EQ(claim(third, code), 404) << "second use";

  const std::string expiring = new_code(target);
  // A code lives 300 seconds, so 301 is just past its end.
  server.advance(301);
  EXPECT_EQ(claim(third, expiring), 404) << "expired";

  const std::string replaced = new_code(target);
  const std::string current = new_code(target);
  ASSERT_NE(replaced, current);
  EXPECT_EQ(claim(third, replaced), 404) << "replaced by a newer code";
  EXPECT_EQ(claim(third, current), 200);
}

TEST_F(Pairing, RefusesMalformedCodes) {
  // In turn: a separator, seven digits, a JSON number instead of text, and eight full-width
  // digits, which are digits in Unicode but not in ASCII.
  for (const nlohmann::json& code : {nlohmann::json("1234-5678"), nlohmann::json("1234567"),
                                     nlohmann::json(12345678), nlohmann::json("１２３４５６７８")}) {
    EXPECT_EQ(controller.call("POST", "/v1/pairings/claim", {{"code", code}}).status, 400) << code;
  }
}

TEST_F(Pairing, LimitsGuessingPerMinuteAndPerHour) {
  const std::string wrong = "00000000";
  std::string code = new_code(target);
  // A drawn code could happen to be the one used for wrong guesses, which would turn a miss into a
  // pairing.
  if (code == wrong) code = new_code(target);
  // Five misses a minute, then even the right code is refused until the minute is over.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(claim(controller, wrong), 404);
  EXPECT_EQ(claim(controller, code), 429);
  server.advance(61);
  // Five more rounds of five misses join the first five: 5 + 25 = 30. The clock has then moved 6 ×
  // 61 = 366 seconds, past the life of the first code, hence the new one below.
  for (int minute = 1; minute < 6; ++minute) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(claim(controller, wrong), 404) << minute;
    server.advance(61);
  }
  // Thirty misses within the hour: refused although the minute limit would allow more.
  code = new_code(target);
  EXPECT_EQ(claim(controller, code), 429);
  // An hour on, the old misses no longer count. The 404 that follows is a single new miss, which
  // leaves room for the final claim.
  server.advance(3600);
  EXPECT_EQ(claim(controller, code), 404) << "the code expired meanwhile, but guessing is allowed again";
  EXPECT_EQ(claim(controller, new_code(target)), 200);
}

}  // namespace
}  // namespace qx_remote_control_plane_test
