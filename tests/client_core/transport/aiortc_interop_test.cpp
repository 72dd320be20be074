#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client_core/transport/preferred_transport.hpp"
#include "client_core/transport/relay_message.hpp"
#include "client_core/transport/sdp_message_size.hpp"
#include "tests/client_core/transport/aiortc_peer.hpp"
#include "tests/support/coturn_server.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/run_coroutine.hpp"

namespace qx_remote_client_core::transport {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;
using qx_remote_protocol::Result;
using qx_remote_test::AiortcPeer;
using qx_remote_test::run_coroutine;
using std::chrono::milliseconds;

// Every wait on the other process is bounded, so a peer that never answers fails the test instead
// of hanging it.
constexpr milliseconds peer_wait_limit{10000};

template <typename T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> operation) {
  co_return co_await std::move(operation);
}

template <typename T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> operation) {
  asio::steady_timer timer(co_await asio::this_coro::executor, peer_wait_limit);
  auto first =
      co_await (as_optional(std::move(operation)) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

// The largest message the peer accepts, as its description announces it (0 if it does not).
std::size_t announced_max_message_size(const std::string& sdp) {
  const std::string attribute = "a=max-message-size:";
  const auto found = sdp.find(attribute);
  if (found == std::string::npos) return 0;
  return std::stoul(sdp.substr(found + attribute.size()));
}

// A JSON message whose compact text is exactly `size` bytes: a string of size - 2 characters.
json message_of_size(std::size_t size) {
  return json(std::string(size - 2, 'x'));
}

// Our end against aiortc, another WebRTC implementation, inside a private network namespace. The
// peer gathers host candidates only; our end has the session's TURN server as in production.
class AiortcInterop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    network_failure_ = qx_remote_test::enter_private_network();
    if (network_failure_.empty()) {
      turn_ = new qx_remote_test::CoturnServer(qx_remote_test::second_test_address);
    }
  }
  static void TearDownTestSuite() {
    delete turn_;
    turn_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(network_failure_, "");
    ASSERT_EQ(turn_->failure(), "");
  }

  // Negotiates with a fresh peer process; our end answers when `answerer` is true.
  std::optional<WebRtcTransport> connect(bool answerer) {
    peer_ = std::make_unique<AiortcPeer>(/*offers=*/answerer);
    const auto credential = turn_->credential("interop");
    const IceServer turn{credential.urls, credential.username, credential.credential};
    auto outcome = run_coroutine(context_, within(negotiate_preferred_transport(*peer_, turn, answerer)));
    if (!outcome || !*outcome) {
      ADD_FAILURE() << "negotiation did not finish; peer: " << peer_->diagnostics();
      return std::nullopt;
    }
    if (auto* relay = std::get_if<RelayFallback>(&(**outcome).choice)) {
      ADD_FAILURE() << "fell back: " << relay->reason << "; peer: " << peer_->diagnostics();
      return std::nullopt;
    }
    return std::get<WebRtcTransport>(std::move((**outcome).choice));
  }

  Result<json> receive(WebRtcTransport& transport) {
    auto received = run_coroutine(context_, within(transport.receive()));
    if (!received) return qx_remote_protocol::fail("nothing arrived in time");
    return std::move(*received);
  }

  asio::io_context context_;
  std::unique_ptr<AiortcPeer> peer_;

 private:
  static inline std::string network_failure_;
  static inline qx_remote_test::CoturnServer* turn_ = nullptr;
};

class OurRole : public AiortcInterop, public testing::WithParamInterface<bool> {};

TEST_P(OurRole, OpensTheChannelExchangesTextsAndClosesIt) {
  const bool answerer = GetParam();
  auto connected = connect(answerer);
  ASSERT_TRUE(connected);
  auto& transport = *connected;

  ASSERT_TRUE(run_coroutine(context_, transport.send_json(input_message(1, {{"k", 1}}))));
  EXPECT_EQ(receive(transport).value(), input_message(1, {{"k", 1}}));

  // The peer announces a limit of its own, below ours; a message of exactly that size arrives
  // whole (and comes back whole, ours being the larger).
  const std::size_t peer_limit_bytes = announced_max_message_size(peer_->description_sdp());
  ASSERT_GT(peer_limit_bytes, 0U) << peer_->description_sdp();
  ASSERT_LT(peer_limit_bytes, session_message_limit);
  const json largest = message_of_size(peer_limit_bytes);
  ASSERT_TRUE(run_coroutine(context_, transport.send_json(largest)));
  EXPECT_EQ(receive(transport).value(), largest);
  // One byte more is refused before it reaches the stack, which would end the channel over it.
  const auto too_large = run_coroutine(context_, transport.send_json(message_of_size(peer_limit_bytes + 1)));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().to_string(),
            "WebRTC data-channel message exceeds the peer's message size limit");
  ASSERT_TRUE(run_coroutine(context_, transport.send_json(input_message(2, {{"k", 2}}))));
  EXPECT_EQ(receive(transport).value(), input_message(2, {{"k", 2}}));

  const auto telemetry = run_coroutine(context_, transport.connectivity_telemetry());
  EXPECT_EQ(telemetry.route, "direct");
  EXPECT_EQ(telemetry.local_candidate_type, "host");
  EXPECT_EQ(telemetry.remote_candidate_type, "host");

  // Our close ends our own use of the channel and reaches the other stack as the channel's close.
  transport.close();
  EXPECT_FALSE(run_coroutine(context_, transport.send_json({{"late", 1}})));
  const auto after_close = receive(transport);
  ASSERT_FALSE(after_close);
  EXPECT_EQ(after_close.error().message(), "WebRTC data channel closed");
  const auto reported = run_coroutine(context_, within(peer_->next()));
  ASSERT_TRUE(reported && *reported) << peer_->diagnostics();
  EXPECT_EQ(**reported, json({{"type", "channel.closed"}}));
}

INSTANTIATE_TEST_SUITE_P(AsOffererAndAsAnswerer, OurRole, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& role) {
                           return role.param ? "Answerer" : "Offerer";
                         });

// What the peer sends after a first, ordinary text, and what our receiving end makes of it.
struct PeerBehaviour {
  const char* command;
  // The message delivered; none when the receiving pump must end instead.
  std::optional<json> delivered;
};

TEST_F(AiortcInterop, ReceivingPumpTakesValidMessagesAndEndsOnHostileOnes) {
  const PeerBehaviour behaviours[] = {
      {"text-at-limit", message_of_size(session_message_limit)},
      {"binary-json", json({{"binary", true}})},
      {"text-over-limit", std::nullopt},
      {"binary-not-utf8", std::nullopt},
      {"close", std::nullopt},
  };
  for (const auto& behaviour : behaviours) {
    SCOPED_TRACE(behaviour.command);
    auto connected = connect(/*answerer=*/false);
    ASSERT_TRUE(connected);
    auto& transport = *connected;
    ASSERT_TRUE(run_coroutine(context_, transport.send_json({{"first", 1}})));
    ASSERT_TRUE(run_coroutine(context_, transport.send_json({{"command", behaviour.command}})));
    EXPECT_EQ(receive(transport).value(), json({{"first", 1}}));

    const auto received = receive(transport);
    if (behaviour.delivered) {
      ASSERT_TRUE(received) << received.error().to_string();
      EXPECT_EQ(*received, *behaviour.delivered);
      EXPECT_EQ(receive(transport).value(), json({{"after", behaviour.command}}));
    } else {
      // Nothing after the offending message is read: the queue ends.
      ASSERT_FALSE(received) << received->dump().substr(0, 80);
      EXPECT_EQ(received.error().message(), "WebRTC data channel closed");
    }
  }
}

}  // namespace
}  // namespace qx_remote_client_core::transport
