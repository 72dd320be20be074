/*
 * Negotiates a session transport between two ends that live in this process and checks which
 * transport each end settles on and how it behaves afterwards. The ends exchange signals over an
 * in-memory socket pair; a test either runs both real ends together or lets a script play the peer
 * of a real target. The outcome holds a WebRTC channel or a relay fallback with its reason, and
 * later steps run one coroutine at a time on the same io_context. The private network and TURN
 * server are shared by the whole suite, while the sockets belong to one test or one table row.
 */
#include <optional>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "client_core/transport/negotiation_signals.hpp"
#include "client_core/transport/preferred_transport.hpp"
#include "client_core/transport/relay_message.hpp"
#include "client_core/transport/sdp_message_size.hpp"
#include "tests/support/coturn_server.hpp"
#include "tests/support/in_memory_signal.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/run_coroutine.hpp"

namespace qx_remote_client_core::transport {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;
using qx_remote_protocol::Result;
using qx_remote_test::InMemorySignal;
using qx_remote_test::run_coroutine;
using std::chrono::milliseconds;

using Outcome = std::optional<Result<PreferredTransport>>;

// The result goes into an optional, so an outcome has an empty state that the helpers and
// assertions check before they look at the Result inside. The TURN entry and the settings are held
// by value in the coroutine frame, but the session is a reference and must outlive the
// negotiation.
asio::awaitable<Outcome> negotiate_end(SignalConnection& session, IceServer turn, bool answerer,
                                       NegotiationSettings settings) {
  co_return co_await negotiate_preferred_transport(session, turn, answerer, settings);
}

// Suspends this coroutine only. The io_context keeps serving everything else, which a thread sleep
// would hold up.
asio::awaitable<void> pause(milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Returns a reference into the outcome or to a static string, so the result must not be kept
// longer than the outcome. An empty outcome, a failed Result and a WebRTC choice all give "(no
// fallback)".
const std::string& fallback_reason(const Outcome& outcome) {
  static const std::string none = "(no fallback)";
  if (!outcome || !*outcome) return none;
  const auto* relay = std::get_if<RelayFallback>(&(*outcome)->choice);
  return relay ? relay->reason : none;
}

// The outcome must hold a successful Result, hence the ASSERT_TRUE lines before each use. If the
// choice is the relay, std::get throws std::bad_variant_access. The reference is valid only while
// the WebRTC alternative stays in place.
WebRtcTransport& webrtc_of(Outcome& outcome) {
  return std::get<WebRtcTransport>((*outcome)->choice);
}

// Both ends in this process, inside a private network namespace with a real TURN server.
class WebRtcSession : public testing::Test {
 protected:
  // Runs once, before the first test of the suite. An empty string means the network was entered;
  // otherwise no server is started and turn_ stays null.
  static void SetUpTestSuite() {
    network_failure_ = new std::string(qx_remote_test::enter_private_network());
    if (network_failure_->empty()) {
      turn_ = new qx_remote_test::CoturnServer(qx_remote_test::second_test_address);
    }
  }
  static void TearDownTestSuite() {
    delete turn_;
    turn_ = nullptr;
  }

  // The order matters: the first assertion returns before turn_ is dereferenced when the network
  // could not be entered. Table tests also call this by hand to replace the socket pair between
  // rows; the io_context is kept.
  void SetUp() override {
    ASSERT_EQ(*network_failure_, "");
    ASSERT_EQ(turn_->failure(), "");
    std::tie(controller_socket, target_socket) = qx_remote_test::make_signal_pair(context.get_executor());
  }

  // Static because it serves as a default argument of negotiate_both, where a non-static member
  // could not be called.
  static IceServer turn_server(const std::string& name = "session") {
    const auto credential = turn_->credential(name);
    return {credential.urls, credential.username, credential.credential};
  }

  // The controller runs with answerer false and the target with answerer true. They must run
  // together, since each waits for what the other signals; && resumes once both have finished. The
  // reference captures hold because run_coroutine returns before this function's locals and
  // arguments go away.
  std::pair<Outcome, Outcome> negotiate_both(const NegotiationSettings& settings,
                                             const IceServer& turn = turn_server()) {
    auto both = run_coroutine(context, [&]() -> asio::awaitable<std::tuple<Outcome, Outcome>> {
      co_return co_await (negotiate_end(*controller_socket, turn, false, settings) &&
                          negotiate_end(*target_socket, turn, true, settings));
    }());
    return {std::move(std::get<0>(both)), std::move(std::get<1>(both))};
  }

  // Declared before the sockets that are made from its executor, so it is destroyed after them.
  asio::io_context context;
  std::unique_ptr<InMemorySignal> controller_socket;
  std::unique_ptr<InMemorySignal> target_socket;

  // Empty on success, otherwise the text that makes every SetUp fail.
  static inline std::string* network_failure_ = nullptr;
  static inline qx_remote_test::CoturnServer* turn_ = nullptr;
};

TEST_F(WebRtcSession, HostCandidatesGiveADirectRouteBothWays) {
  auto [controller, target] = negotiate_both({});
  ASSERT_TRUE(controller && *controller) << fallback_reason(controller);
  ASSERT_TRUE(target && *target) << fallback_reason(target);

  auto& controller_transport = webrtc_of(controller);
  auto& target_transport = webrtc_of(target);
  // Both ends send before either one reads, so each message has to wait at its receiver until it
  // is asked for.
  ASSERT_TRUE(run_coroutine(context, controller_transport.send_json(input_message(1, {{"k", 1}}))));
  ASSERT_TRUE(run_coroutine(context, target_transport.send_json(frame_message(1, {{"f", 2}}))));
  EXPECT_EQ(run_coroutine(context, target_transport.receive()).value(), input_message(1, {{"k", 1}}));
  EXPECT_EQ(run_coroutine(context, controller_transport.receive()).value(), frame_message(1, {{"f", 2}}));

  const auto telemetry = run_coroutine(context, (*controller)->connectivity_telemetry());
  EXPECT_EQ(telemetry.transport, "webrtc");
  EXPECT_EQ(telemetry.route, "direct");
  EXPECT_EQ(telemetry.local_candidate_type, "host");
  EXPECT_EQ(telemetry.protocol, "udp");
  EXPECT_TRUE(telemetry.rtt_ms.has_value());

  // Each end has read its one message by now, so the controller's next receive can only report the
  // close.
  target_transport.close();
  const auto closed = run_coroutine(context, controller_transport.receive());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "WebRTC data channel closed");
  controller_transport.close();
  // Nothing else went over the session socket.
  EXPECT_EQ(controller_socket->try_take_text(), std::nullopt);
}

// Both ends share this network and would otherwise connect directly, as the host-candidate test
// shows. Restricting both to relayed candidates is what forces the traffic through TURN.
TEST_F(WebRtcSession, RelayOnlyGoesThroughTurn) {
  auto [controller, target] = negotiate_both({.relay_only = true});
  ASSERT_TRUE(controller && *controller) << fallback_reason(controller);
  ASSERT_TRUE(target && *target) << fallback_reason(target);
  const auto telemetry = run_coroutine(context, (*target)->connectivity_telemetry());
  EXPECT_EQ(telemetry.route, "relay");
  EXPECT_EQ(telemetry.local_candidate_type, "relay");
  ASSERT_TRUE(run_coroutine(context, webrtc_of(target).send_json(frame_message(7, {}))));
  EXPECT_EQ(run_coroutine(context, webrtc_of(controller).receive()).value()["seq"], 7);
}

TEST_F(WebRtcSession, OneMebibyteIsDeliveredWholeAndOneByteMoreIsRefused) {
  auto [controller, target] = negotiate_both({});
  ASSERT_TRUE(controller && *controller) << fallback_reason(controller);
  ASSERT_TRUE(target && *target) << fallback_reason(target);
  // A JSON string of N characters is N + 2 bytes of text.
  const json largest(std::string(session_message_limit - 2, 'x'));
  // Confirms the size arithmetic before the test relies on it: with a limit of L, L - 2 characters
  // and two quotes make exactly L bytes.
  ASSERT_EQ(largest.dump().size(), session_message_limit);
  ASSERT_TRUE(run_coroutine(context, webrtc_of(target).send_json(largest)));
  const auto received = run_coroutine(context, webrtc_of(controller).receive());
  ASSERT_TRUE(received) << received.error().to_string();
  EXPECT_EQ(*received, largest);

  // L - 1 characters and two quotes make L + 1 bytes, the smallest text over the limit. The
  // sending end refuses it, so the controller has nothing to read.
  const auto refused =
      run_coroutine(context, webrtc_of(target).send_json(json(std::string(session_message_limit - 1, 'x'))));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "WebRTC data-channel message exceeds the 1 MiB session limit");
}

TEST_F(WebRtcSession, BothEndsFallBackWhenTurnRefusesTheCredentials) {
  // Only the credential is changed; the URLs and the user name stay valid, so the server is
  // reached and it is the login that fails.
  IceServer refused = turn_server();
  refused.credential = "not-the-credential";
  // Without relay_only the ends would connect through host candidates and the bad credential would
  // not matter. Each stage limit is far below the overall 8 seconds, so a stage can give up first.
  auto [controller, target] = negotiate_both({.overall_limit = milliseconds(8000),
                                              .gathering_limit = milliseconds(1500),
                                              .remote_channel_limit = milliseconds(1500),
                                              .open_limit = milliseconds(1500),
                                              .relay_only = true},
                                             refused);
  EXPECT_EQ(fallback_reason(controller), "WebRTC negotiation timed out");
  EXPECT_EQ(fallback_reason(target), "WebRTC negotiation timed out");
}

// The target negotiates against a peer scripted by the test.
struct ScriptedPeerCase {
  const char* name;
  // What the peer does once the target listens; returns nothing.
  std::function<asio::awaitable<void>(InMemorySignal& peer)> script;
  // Set per row, because the silent peer needs a much shorter overall limit than the others.
  NegotiationSettings settings;
  // Expected twice: as the reason in the target's own outcome and in the signal it sends to the
  // peer.
  const char* reason;
};

// The coroutine starts only when awaited, after the lambda that made it has returned. The text
// must therefore outlive that call, which the string literals in the table do.
asio::awaitable<void> send(InMemorySignal& peer, const char* text) {
  peer.send_text(text);
  co_return;
}

// An offer without a data channel: the target answers, but no channel ever arrives.
asio::awaitable<void> offer_without_channel(InMemorySignal& peer, IceServer turn) {
  const auto executor = co_await asio::this_coro::executor;
  // The handler fills this queue and wait_for_gathering reads it, so both must be given the same
  // one.
  auto gathering = make_gathering_queue(executor);
  auto connection = PeerConnection::create(executor, {std::move(turn)},
                                           Handler(gathering, make_remote_channel_queue(executor)));
  // The ASSERT macros use a plain return, which a coroutine does not allow, so the check is an
  // EXPECT followed by co_return.
  EXPECT_TRUE(connection);
  if (!connection) co_return;
  auto offer = co_await (*connection)->create_offer();
  co_await (*connection)->set_local_description(*offer);
  // The description is read after gathering has ended, so that the single offer already carries
  // the candidates found.
  co_await wait_for_gathering(*gathering);
  co_await send_description(peer, offer_kind, *(*connection)->local_description());
  // The connection lives in this coroutine's frame. Staying here for 3 seconds keeps it alive
  // beyond the target's 1 second limit for the remote channel, so the target times out on the
  // missing channel and not on a vanished peer.
  co_await pause(milliseconds(3000));
}

TEST_F(WebRtcSession, EveryFailureFallsBackWithOneSignal) {
  const NegotiationSettings short_limits{.overall_limit = milliseconds(6000),
                                         .gathering_limit = milliseconds(2000),
                                         .remote_channel_limit = milliseconds(1000),
                                         .open_limit = milliseconds(1000)};
  const ScriptedPeerCase cases[] = {
      {"stop while waiting for the offer",
       [](InMemorySignal& peer) { return send(peer, R"({"type":"stop","seq":4,"payload":{}})"); },
       short_limits, "peer stopped during transport negotiation"},
      {"peer falls back",
       [](InMemorySignal& peer) {
         return send(peer, R"({"type":"signal","seq":2,"payload":{"kind":"transport.fallback",)"
                           R"("transport":"encrypted-websocket-relay","reason":"x"}})");
       },
       short_limits, "peer selected encrypted WebSocket fallback"},
      {"unreadable description",
       [](InMemorySignal& peer) {
         return send(peer, R"({"type":"signal","seq":1,"payload":{"kind":"webrtc.offer",)"
                           R"("description":{"type":"offer"}}})");
       },
       short_limits, "WebRTC negotiation failed locally"},
      {"description the stack rejects",
       [](InMemorySignal& peer) {
         return send(peer, R"({"type":"signal","seq":1,"payload":{"kind":"webrtc.offer",)"
                           R"("description":{"type":"offer","sdp":"v=0 198.18.0.1"}}})");
       },
       short_limits, "WebRTC negotiation failed locally"},
      {"no remote data channel",
       [](InMemorySignal& peer) { return offer_without_channel(peer, turn_server()); }, short_limits,
       "WebRTC negotiation timed out"},
      {"silent peer hits the overall limit",
       [](InMemorySignal&) { return pause(milliseconds(0)); },
       {.overall_limit = milliseconds(300)},
       "WebRTC negotiation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called this once for the test. Calling it for each row gives a
    // fresh pair, so signals left unread by one row cannot be counted in the next.
    SetUp();
    // Bound after SetUp, which replaces the object behind the pointer.
    auto& peer = *controller_socket;
    // The script yields std::monostate so that both sides of && have a value. The row ends when
    // both are done, so the script that pauses for 3 seconds also sets how long its row takes at
    // least.
    auto both = run_coroutine(context, [&]() -> asio::awaitable<std::tuple<Outcome, std::monostate>> {
      co_return co_await (negotiate_end(*target_socket, turn_server(), true, c.settings) &&
                              [&]() -> asio::awaitable<std::monostate> {
        co_await c.script(peer);
        co_return std::monostate{};
      }());
    }());
    const Outcome& target = std::get<0>(both);
    EXPECT_EQ(fallback_reason(target), c.reason);
    std::optional<json> signal;
    while (auto text = peer.try_take_text()) {
      const json message = json::parse(*text);
      // The row without a data channel gets as far as an answer, which is legitimate traffic.
      // Whatever else the target sends must be a single fallback signal.
      if (message["payload"]["kind"] == "webrtc.answer") continue;
      ASSERT_FALSE(signal) << "second signal: " << *text;
      signal = message;
    }
    ASSERT_TRUE(signal);
    // The sequence number is 2 in each row, whether or not an answer went out before the fallback.
    EXPECT_EQ(*signal, fallback_signal(2, c.reason));
  }
}

TEST_F(WebRtcSession, ChannelClosedByThePeerSwitchesToTheRelay) {
  auto [controller, target] = negotiate_both({});
  ASSERT_TRUE(controller && *controller) << fallback_reason(controller);
  ASSERT_TRUE(target && *target) << fallback_reason(target);
  webrtc_of(controller).close();
  // Waiting for this receive to fail makes sure the target has noticed the close, so the send that
  // follows fails every time instead of racing with it.
  ASSERT_FALSE(run_coroutine(context, webrtc_of(target).receive()));
  const auto failed = run_coroutine(context, webrtc_of(target).send_json(frame_message(5, {})));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "WebRTC data-channel send failed");

  // The signal takes sequence number 5, the one whose frame could not be sent. The switch works on
  // the target's PreferredTransport in place, so references from webrtc_of are no longer valid
  // after it.
  ASSERT_TRUE(run_coroutine(
      context, switch_to_relay(**target, *target_socket, std::string(local_channel_unavailable_reason), 5)));
  EXPECT_TRUE(std::holds_alternative<RelayFallback>((*target)->choice));
  const auto signal = run_coroutine(context, controller_socket->next());
  ASSERT_TRUE(signal);
  EXPECT_TRUE(is_fallback_signal(*signal));
  // The reason is spelled out here, not taken from the constant, so a change to the text that goes
  // to the peer fails the test.
  EXPECT_EQ(*signal, fallback_signal(5, "local WebRTC data channel became unavailable"));
  const auto telemetry = run_coroutine(context, (*target)->connectivity_telemetry());
  EXPECT_EQ(telemetry, relay_telemetry());
}

TEST_F(WebRtcSession, FallbackSignalFromThePeerSwitchesWithFramesStillQueued) {
  auto [controller, target] = negotiate_both({});
  ASSERT_TRUE(controller && *controller) << fallback_reason(controller);
  ASSERT_TRUE(target && *target) << fallback_reason(target);
  for (std::uint64_t seq = 1; seq <= 3; ++seq) {
    ASSERT_TRUE(run_coroutine(context, webrtc_of(target).send_json(frame_message(seq, {}))));
  }
  // The switch comes after three accepted sends that nobody has read yet. Its signal continues
  // their numbering: frames 1 to 3, then 4.
  ASSERT_TRUE(run_coroutine(
      context, switch_to_relay(**target, *target_socket, std::string(local_channel_unavailable_reason), 4)));
  const auto signal = run_coroutine(context, controller_socket->next());
  ASSERT_TRUE(signal && is_fallback_signal(*signal));
  // The frames reach the controller's inbound queue: the first is read from it, the other two are
  // still there when its switch releases them unread, together with the pump that queued them.
  EXPECT_EQ(run_coroutine(context, webrtc_of(controller).receive()).value()["seq"], 1);
  // Lets the io_context run so that frames 2 and 3 arrive and are queued before the controller
  // switches; an immediate switch would not exercise the release of unread frames.
  run_coroutine(context, pause(milliseconds(200)));
  // The large sequence number has to arrive in the signal digit for digit.
  ASSERT_TRUE(run_coroutine(context, switch_to_relay(**controller, *controller_socket,
                                                     std::string(peer_fallback_reason), 9007199254740990)));
  EXPECT_TRUE(std::holds_alternative<RelayFallback>((*controller)->choice));
  EXPECT_EQ(run_coroutine(context, target_socket->next()).value(),
            fallback_signal(9007199254740990, "peer requested encrypted WebSocket fallback"));
  // A second switch finds the relay already in place and sends nothing.
  ASSERT_TRUE(run_coroutine(
      context, switch_to_relay(**controller, *controller_socket, std::string(peer_fallback_reason), 1)));
  EXPECT_EQ(target_socket->try_take_text(), std::nullopt);
}

// Both ends go on answering ICE but take no data: the DTLS records that carry the channel are
// dropped. The sender's buffer fills, and then a send fails at its limit, or as soon as the local
// stop is requested; a send the buffer still has room for goes out after the stop was requested.
TEST_F(WebRtcSession, SendToAPeerThatTakesNoDataEndsAtItsLimitOrAtTheLocalStop) {
  struct Case {
    const char* name;
    // Applies to one send, not to the whole loop.
    milliseconds limit;
    // Fixed for the row: the stop counts as requested from the first send on, or not at all.
    bool stop_requested;
    const char* cause;
  };
  const Case cases[] = {
      {"limit", milliseconds(1500), false, "peer did not take the message within the send limit"},
      {"local stop", milliseconds(120'000), true, "send abandoned for the local stop"},
  };
  // With its quotes this is 524,290 bytes, well under the 1 MiB message limit, so no send fails
  // for its size.
  const json large(std::string(512 * 1024, 'x'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto [controller, target] = negotiate_both({});
    ASSERT_TRUE(controller && *controller) << fallback_reason(controller);
    ASSERT_TRUE(target && *target) << fallback_reason(target);
    // Installed only after negotiation, because the channel has to be open before its records are
    // dropped.
    ASSERT_EQ(qx_remote_test::drop_dtls_data_in_private_network(), "");
    // Builds a new limit for each send, so the sends that filled the buffer use up none of the
    // time of the one that fails.
    auto limit = [&] { return websocket::SendLimit::within(c.limit, [&] { return c.stop_requested; }); };

    qx_remote_protocol::Status sent;
    int taken = 0;
    auto started = std::chrono::steady_clock::now();
    // 64 sends of 512 KiB are 32 MiB, which bounds the loop if the buffer never fills. The start
    // time is reset each time, so the measured wait covers the last send alone.
    for (; taken < 64; ++taken) {
      started = std::chrono::steady_clock::now();
      sent = run_coroutine(context, webrtc_of(target).send_json(large, limit()));
      if (!sent) break;
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    // Cleared before the fatal assertion below, which would return early and leave the filter
    // active for later tests in the same network.
    EXPECT_EQ(qx_remote_test::clear_private_network_filters(), "");
    ASSERT_FALSE(sent);
    // In the local stop row this shows that a send with room in the buffer succeeds although the
    // stop is already requested.
    EXPECT_GT(taken, 0);
    EXPECT_EQ(sent.error().to_string(), std::string("WebRTC data-channel send failed: ") + c.cause);
    // In the limit row the failing send must have waited its full 1500 ms. The local stop may end
    // a send at once, so that row has no lower bound.
    if (!c.stop_requested) {
      EXPECT_GE(waited, c.limit);
    }
    EXPECT_LT(waited, c.limit + std::chrono::seconds(10));
    // This bound matters for the local stop row: its limit is 120 seconds, so ending within 60
    // shows that the stop ended the send and not the limit.
    EXPECT_LT(waited, std::chrono::seconds(60));
  }
}

// The stack hands over whatever the peer sends; while this end does not read, what waits for the
// session loop is bounded, and a peer that sends beyond that ends the channel with a cause.
TEST_F(WebRtcSession, PeerThatSendsFarAheadOfTheReaderEndsTheChannel) {
  auto [controller, target] = negotiate_both({});
  ASSERT_TRUE(controller && *controller) << fallback_reason(controller);
  ASSERT_TRUE(target && *target) << fallback_reason(target);
  const json large(std::string(512 * 1024, 'x'));
  // 64 messages of 512 KiB are 32 MiB, far more than the target may hold, so the sender cannot
  // finish the flood.
  constexpr int flood = 64;
  int sent = 0;
  while (sent < flood && run_coroutine(context, webrtc_of(controller).send_json(large))) ++sent;
  // Once the bound is passed the channel ends, and the peer's sends fail.
  EXPECT_LT(sent, flood);

  // Counts what was queued before the channel ended, since those messages are still delivered
  // ahead of the error. The ceiling is 24: 16 in the queue, and 4 MiB divided by 512 KiB is 8
  // more.
  int read = 0;
  Result<json> received = json();
  // Allows one read more than the flood has messages, so the loop ends even if no error ever
  // comes.
  while (read <= flood) {
    received = run_coroutine(context, webrtc_of(target).receive());
    if (!received) break;
    ++read;
  }
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().to_string(),
            "WebRTC data channel closed: peer sent more than this end holds unread");
  // The queue of 16 for the session loop and at most 4 MiB more.
  EXPECT_LE(read, 16 + 8);
  // The sender learns only that the channel closed; the cause is reported at the end that enforced
  // the bound.
  const auto closed = run_coroutine(context, webrtc_of(controller).receive());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "WebRTC data channel closed");
}

}  // namespace
}  // namespace qx_remote_client_core::transport
