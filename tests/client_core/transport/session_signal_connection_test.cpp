/*
 * Runs WebRTC negotiation and ordinary session messages between two device ends whose sockets both
 * go through a real control plane process. Each test's setup registers a controller and a target,
 * pairs them, has a session requested and accepted, then connects and keys one socket per end with
 * the tickets that gives. The tests wrap those connections as signal connections and drive both
 * ends on the fixture's single io_context, so steps that need the other end's answer run together
 * under &&. The controller offers and the target answers.
 */
#include <fstream>
#include <optional>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "client_core/api/operations.hpp"
#include "client_core/transport/preferred_transport.hpp"
#include "client_core/transport/relay_message.hpp"
#include "client_core/transport/session_signal_connection.hpp"
#include "client_core/websocket/presence_socket.hpp"
#include "client_core/websocket/session_handshake.hpp"
#include "protocol/hashing.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/run_coroutine.hpp"

namespace qx_remote_client_core::transport {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;
using qx_remote_protocol::Result;
using qx_remote_test::run_coroutine;
using websocket::HandshakeEnd;
using websocket::SessionConnection;

// Nobody listens there: host candidates carry the channel, as between two local ends.
constexpr const char* turn_url = "turn:198.18.0.2:3478?transport=tcp";

asio::awaitable<Result<SessionConnection>> open_session_end(const api::ApiClient& api, std::string ticket,
                                                            std::string session_id, HandshakeEnd end) {
  // The handshake runs on the connection the ticket has opened; an error from either step is
  // handed back as a value, so the caller can tell which end failed.
  auto connection = co_await SessionConnection::connect(api, std::move(ticket));
  if (!connection) co_return std::unexpected(connection.error());
  auto keyed = co_await websocket::run_session_handshake(*connection, std::move(session_id), end);
  if (!keyed) co_return std::unexpected(keyed.error());
  co_return std::move(*connection);
}

// Results that cannot be default-constructed, as the runner needs them.
template <typename T>
asio::awaitable<std::optional<T>> optional_result(asio::awaitable<T> operation) {
  co_return co_await std::move(operation);
}

// Two devices of one accepted session on our control plane (the real executable), each with its
// session socket open and keyed, inside a private network namespace (ICE ignores loopback).
class SessionSignalConnectionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    network_failure_ = new std::string(qx_remote_test::enter_private_network());
  }

  void SetUp() override {
    ASSERT_EQ(*network_failure_, "");
    // The stream is a temporary, closed at the end of this statement, so the secret is on disk
    // before the control plane starts and is given its path.
    std::ofstream(turn_dir_.path() / "turn.secret") << qx_remote_protocol::random_nonce();
    control_plane_.emplace(qx_remote_test::ControlPlaneProcess::Options{
        {"--turn-url", turn_url, "--turn-secret-file", (turn_dir_.path() / "turn.secret").string()}, {}});
    ASSERT_EQ(control_plane_->failure(), "");
    const std::string origins[] = {control_plane_->origin()};
    auto api = api::ApiClient::create(origins, std::chrono::seconds(15));
    ASSERT_TRUE(api) << api.error().to_string();
    api_.emplace(std::move(*api));
    const auto controller = register_new("Helpdesk");
    const auto target = register_new("Kitchen PC");
    auto code = run(api::create_pairing_code(*api_, target));
    ASSERT_TRUE(code) << code.error().to_string();
    ASSERT_TRUE(run(api::claim_pairing_code(*api_, controller, code->code)));

    // The controller's presence socket is opened before the session is requested, because its
    // ticket arrives there in the session.accepted event; the target gets its own ticket straight
    // from accept_session.
    auto presence = run(websocket::PresenceSocket::open(*api_, controller));
    ASSERT_TRUE(presence) << presence.error().to_string();
    auto requested = run(api::request_session(*api_, controller, *target.device_id, false));
    ASSERT_TRUE(requested) << requested.error().to_string();
    auto accepted = run(api::accept_session(*api_, target, requested->session_id, false));
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    turn_ = {accepted->turn.urls, accepted->turn.username, accepted->turn.credential};
    auto event = run(presence->next_event());
    ASSERT_TRUE(event && event->type == "session.accepted");

    testing::internal::CaptureStdout();  // the target's handshake logs the peer's version
    // Both ends run at once because a handshake needs its peer's messages. Errors come back as
    // values, not exceptions, so a failing end does not cancel the other and both results can be
    // checked.
    auto [controller_end, target_end] =
        run(open_session_end(*api_, event->members.at("ticket").get<std::string>(), requested->session_id,
                             HandshakeEnd::Controller) &&
            open_session_end(*api_, accepted->ticket, requested->session_id, HandshakeEnd::Target));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(controller_end) << controller_end.error().to_string();
    ASSERT_TRUE(target_end) << target_end.error().to_string();
    controller_session_.emplace(std::move(*controller_end));
    target_session_.emplace(std::move(*target_end));
  }

  template <typename T>
  T run(asio::awaitable<T> operation) {
    return *run_coroutine(context_, optional_result(std::move(operation)));
  }

  store::DeviceRecord register_new(const std::string& name) {
    return qx_remote_test::register_new_device(*api_, name);
  }

  // Members are destroyed in reverse order: the session connections go first, later the control
  // plane they talk to, then the directory holding its secret, and the context last.
  asio::io_context context_;
  qx_remote_test::TemporaryDirectory turn_dir_;
  std::optional<qx_remote_test::ControlPlaneProcess> control_plane_;
  std::optional<api::ApiClient> api_;
  IceServer turn_;
  std::optional<SessionConnection> controller_session_;
  std::optional<SessionConnection> target_session_;

  static inline std::string* network_failure_ = nullptr;
};

using Outcome = std::optional<Result<PreferredTransport>>;

// The credentials are taken by value, so this coroutine's frame keeps its own copy across
// suspensions; the session is only referenced and must outlive the negotiation.
asio::awaitable<Outcome> negotiate_end(SignalConnection& session, IceServer turn, bool answerer) {
  co_return co_await negotiate_preferred_transport(session, turn, answerer);
}

// Null when there is no outcome, an error or a relay fallback. The pointer leads into the outcome,
// which must stay alive and unmoved while the channel is used.
WebRtcTransport* webrtc_of(Outcome& outcome) {
  return outcome && *outcome ? std::get_if<WebRtcTransport>(&(*outcome)->choice) : nullptr;
}

std::string describe(const Outcome& outcome) {
  if (!outcome) return "no outcome";
  if (!*outcome) return outcome->error().to_string();
  const auto* relay = std::get_if<RelayFallback>(&(*outcome)->choice);
  return relay ? "relay: " + relay->reason : "webrtc";
}

TEST_F(SessionSignalConnectionTest, BothEndsNegotiateWebRtcOverTheSessionSocket) {
  SessionSignalConnection controller(*controller_session_);
  SessionSignalConnection target(*target_session_);
  auto [controller_outcome, target_outcome] =
      run(negotiate_end(controller, turn_, false) && negotiate_end(target, turn_, true));
  auto* controller_channel = webrtc_of(controller_outcome);
  auto* target_channel = webrtc_of(target_outcome);
  ASSERT_TRUE(controller_channel) << describe(controller_outcome);
  ASSERT_TRUE(target_channel) << describe(target_outcome);
  ASSERT_TRUE(run(target_channel->send_json(frame_message(1, {{"ciphertext", "AAAA"}}))));
  EXPECT_EQ(run(controller_channel->receive()).value(), frame_message(1, {{"ciphertext", "AAAA"}}));

  // Control messages keep using the socket beside the channel.
  const json stop = {{"type", "stop"}, {"seq", 9007199254740991ull}, {"payload", json::object()}};
  // The seq does not fit in 32 bits, so the comparison also shows that a large number crosses the
  // socket unchanged.
  ASSERT_TRUE(run(controller.send(stop)));
  EXPECT_EQ(run(target.next()).value(), stop);
}

TEST_F(SessionSignalConnectionTest, ACancelledWaitEndsWithoutLosingLaterMessagesAndTheEndIsReported) {
  SessionSignalConnection controller(*controller_session_);
  SessionSignalConnection target(*target_session_);
  // How the negotiation's overall limit stops a wait for the peer.
  auto raced = run([&]() -> asio::awaitable<std::variant<Result<json>, std::monostate>> {
    // Nothing has been sent, so the timer wins after 200 ms, giving index 1, and || cancels the
    // pending read before it returns. The closure with its reference captures stays alive because
    // run() finishes within the same full expression.
    asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    co_return co_await (target.next() || limit.async_wait(asio::use_awaitable));
  }());
  EXPECT_EQ(raced.index(), 1u);

  const json relay = input_message(1, {{"ciphertext", "AAAA"}});
  // Sent after the cancellation: a read that had left the stream half-consumed would lose or
  // garble this message.
  ASSERT_TRUE(run(controller.send(relay)));
  EXPECT_EQ(run(target.next()).value(), relay);

  // Destroying the controller's connection ends the session for the target. The controller wrapper
  // was built on that connection, so it is not used from here on.
  controller_session_.reset();
  const auto ended = run(target.next());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().to_string(), "session socket closed");
}

}  // namespace
}  // namespace qx_remote_client_core::transport
