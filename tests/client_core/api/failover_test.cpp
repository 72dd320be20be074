/*
 * Pins how a client with several origins chooses among them, using ports that refuse connections
 * and scripted servers that answer, stay silent or stop halfway. An origin that cannot be reached
 * or sends no headers in time is passed over, while one that sends a status, even an error, ends
 * the search and moves to the front of endpoint_order(). A client and its copies share that order,
 * so earlier calls and mark_active() decide where the next call starts.
 */
#include <atomic>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_core/api/operations.hpp"
#include "tests/client_core/api/scripted_http_server.hpp"
#include "tests/support/api_test_support.hpp"

namespace qx_remote_client_core::api {
namespace {

using namespace std::chrono_literals;
using qx_remote_test::RefusingPort;
using qx_remote_test::run_awaitable;
using qx_remote_test::ScriptedHttpServer;
using testing::HasSubstr;
using testing::StartsWith;

// The lambda copies status and body because the server runs the script after this function has
// returned.
ScriptedHttpServer::Script answer(unsigned status, std::string body) {
  return [status, body](const ScriptedHttpServer::Request&) {
    return ScriptedHttpServer::Respond{status, body};
  };
}

// The request is received and recorded but gets no answer, so a timeout or a cancellation on the
// client's side has to end the wait.
ScriptedHttpServer::Script hang() {
  return [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::Hang{}; };
}

qx_remote_protocol::Result<nlohmann::json> get_address_book(const ApiClient& client) {
  return run_awaitable(
      client.signed_json(qx_remote_test::registered_record(), "GET", "/v1/address-book", nullptr));
}

TEST(Failover, RefusedPrimaryPassesToTheSecondaryWhichThenStaysFirst) {
  RefusingPort primary;
  ScriptedHttpServer secondary(answer(200, R"({"served_by":"secondary"})"));
  const ApiClient client = qx_remote_test::client_for({primary.base_url(), secondary.base_url()});

  auto first = get_address_book(client);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ((*first)["served_by"], "secondary");
  EXPECT_EQ(client.endpoint_order(), (std::vector<std::size_t>{1, 0}));

  ASSERT_TRUE(get_address_book(client));
  EXPECT_EQ(secondary.requests().size(), 2u);
}

TEST(Failover, SilentPrimaryTimesOutAndTheSecondaryReceivesTheSameSignedRequest) {
  ScriptedHttpServer primary(hang());
  ScriptedHttpServer secondary(answer(200, "{}"));
  const ApiClient client = qx_remote_test::client_for({primary.base_url(), secondary.base_url()}, 300ms);

  ASSERT_TRUE(get_address_book(client));
  EXPECT_EQ(client.endpoint_order(), (std::vector<std::size_t>{1, 0}));
  const auto tried = primary.requests();
  const auto answered = secondary.requests();
  ASSERT_EQ(tried.size(), 1u);
  ASSERT_EQ(answered.size(), 1u);
  // Equal nonces and signatures show that the request is signed once, before the origins are
  // tried, and then sent unchanged to the next one.
  for (const char* header : {"x-qx-device-id", "x-qx-timestamp", "x-qx-nonce", "x-qx-signature"}) {
    EXPECT_EQ(tried[0].header(header), answered[0].header(header)) << header;
  }
}

TEST(Failover, AnErrorStatusEndsTheLoopAndKeepsThatOriginFirst) {
  ScriptedHttpServer primary(answer(500, "database is down"));
  ScriptedHttpServer secondary(answer(200, "{}"));
  const ApiClient client = qx_remote_test::client_for({primary.base_url(), secondary.base_url()});
  // Going to 1 and back to 0 leaves an order that was set explicitly: {1, 0}, then {0, 1}. The
  // final check then shows that the 500 kept the primary in front.
  client.mark_active(1);
  client.mark_active(0);

  auto result = get_address_book(client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "control plane returned 500 Internal Server Error: database is down");
  EXPECT_TRUE(secondary.requests().empty());
  EXPECT_EQ(client.endpoint_order(), (std::vector<std::size_t>{0, 1}));
}

TEST(Failover, AnErrorStatusFromTheSecondaryMakesItFirst) {
  RefusingPort primary;
  ScriptedHttpServer secondary(answer(403, "not yours"));
  const ApiClient client = qx_remote_test::client_for({primary.base_url(), secondary.base_url()});

  auto result = get_address_book(client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "control plane returned 403 Forbidden: not yours");
  EXPECT_EQ(client.endpoint_order(), (std::vector<std::size_t>{1, 0}));
}

TEST(Failover, WhenEveryOriginIsUnreachableTheLastOnesErrorIsReported) {
  RefusingPort primary;
  RefusingPort secondary;
  const ApiClient client = qx_remote_test::client_for({primary.base_url(), secondary.base_url()});
  client.mark_active(1);  // so the primary is tried last

  auto result = get_address_book(client);
  ASSERT_FALSE(result);
  // message() holds only the outermost text, while to_string() also carries the cause with the
  // URL. With index 1 first, the primary at index 0 is the last one tried, so its URL must appear
  // and the secondary's must not.
  EXPECT_EQ(result.error().message(), "control-plane request failed");
  EXPECT_THAT(result.error().to_string(), HasSubstr(primary.base_url() + "/v1/address-book"));
  EXPECT_THAT(result.error().to_string(), Not(HasSubstr(secondary.base_url())));
  EXPECT_EQ(client.endpoint_order(), (std::vector<std::size_t>{1, 0}));
}

// Once the headers have arrived the origin counts as reached, so a body that never comes is
// returned as a read error after the 300 ms limit, and the request is not repeated elsewhere.
TEST(Failover, SilenceAfterTheHeadersIsAReadFailureOfThatOriginNotAFailover) {
  ScriptedHttpServer primary(
      [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::HeadersThenHang{200}; });
  ScriptedHttpServer secondary(answer(200, "{}"));
  const ApiClient client = qx_remote_test::client_for({primary.base_url(), secondary.base_url()}, 300ms);
  client.mark_active(0);

  auto result = get_address_book(client);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().to_string(), StartsWith("cannot read the control-plane response"));
  EXPECT_TRUE(secondary.requests().empty());
  EXPECT_EQ(client.endpoint_order(), (std::vector<std::size_t>{0, 1}));
}

// Even a success status needs a JSON body here: an empty text is not a JSON document, so the call
// fails while parsing.
TEST(Failover, EmptyNoContentAnswerIsInvalidJson) {
  ScriptedHttpServer primary(answer(204, ""));
  const ApiClient client = qx_remote_test::client_for({primary.base_url()});
  auto result = get_address_book(client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid control-plane JSON response");
}

TEST(Failover, UnregisteredDeviceFailsBeforeAnythingIsSent) {
  ScriptedHttpServer primary(answer(200, "{}"));
  const ApiClient client = qx_remote_test::client_for({primary.base_url()});
  store::DeviceRecord unregistered = qx_remote_test::registered_record();
  unregistered.device_id.reset();

  auto result = run_awaitable(heartbeat(client, unregistered));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "device is not registered");
  EXPECT_TRUE(primary.requests().empty());
}

TEST(Failover, CopiesUsedFromManyThreadsAgreeOnTheAnsweringOrigin) {
  RefusingPort primary;
  ScriptedHttpServer secondary(answer(200, "{}"));
  const ApiClient client = qx_remote_test::client_for({primary.base_url(), secondary.base_url()});
  std::atomic<int> succeeded = 0;
  std::vector<std::thread> threads;
  for (int worker = 0; worker < 4; ++worker) {
    // Each thread has its own copy of the client, and the original makes no call at all. Its order
    // still ends as {1, 0}, so copies share that state. Four threads with five calls each give the
    // 20 successes.
    threads.emplace_back([copy = client, &succeeded] {
      for (int call = 0; call < 5; ++call) succeeded += get_address_book(copy).has_value() ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded, 20);
  EXPECT_EQ(client.endpoint_order(), (std::vector<std::size_t>{1, 0}));
}

TEST(Failover, CancellingTheWaitAbortsTheRequestWithoutWaitingForItsTimeOut) {
  using namespace boost::asio::experimental::awaitable_operators;
  ScriptedHttpServer primary(hang());
  // Longer than the test's own limit: only an aborted transfer lets the race end in time.
  const ApiClient client = qx_remote_test::client_for({primary.base_url()}, 600s);
  auto short_wait = []() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 100ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
  };
  // The coroutine reaches client and short_wait through the lambda's references, so the lambda
  // must be a named object that lives until run_awaitable returns.
  auto race = [&]() -> boost::asio::awaitable<bool> {
    // operator|| cancels the loser but returns only after that side has finished too. If
    // cancelling did not abort the transfer, the race would go on towards the 600 s limit although
    // the timer ended after 100 ms. Index 1 is the timer's side.
    auto winner = co_await (
        client.signed_json(qx_remote_test::registered_record(), "GET", "/v1/address-book", nullptr) ||
        short_wait());
    co_return winner.index() == 1;
  };
  EXPECT_TRUE(run_awaitable(race()));
}

}  // namespace
}  // namespace qx_remote_client_core::api
