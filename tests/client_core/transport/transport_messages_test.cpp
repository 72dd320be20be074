/*
 * Checks the transport layer's message formats and decisions without a network: relay and fallback
 * messages, the wait for a session description, telemetry from a stats report, the announced
 * message size and strict JSON reading. Many tests run a table of cases through one function and
 * compare exact text, so a change of wording or key order shows up here. For the coroutines, an
 * in-memory signal pair or an InboundQueue takes the place of the socket or data channel, and
 * closing the peer or finishing the queue turns a wait for more input into a result.
 */
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "client_core/transport/connectivity_telemetry.hpp"
#include "client_core/transport/inbound_queue.hpp"
#include "client_core/transport/negotiation_signals.hpp"
#include "client_core/transport/relay_message.hpp"
#include "client_core/transport/sdp_message_size.hpp"
#include "client_core/transport/webrtc_transport.hpp"
#include "tests/support/in_memory_signal.hpp"
#include "tests/support/run_coroutine.hpp"

namespace qx_remote_client_core::transport {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using qx_remote_protocol::Error;
using qx_remote_test::make_signal_pair;
using qx_remote_test::run_coroutine;

TEST(RelayMessage, FrameMessageHasSortedKeysOnTheWire) {
  // The order comes from nlohmann's default object type, a sorted map, so payload precedes seq and
  // type however the message was built.
  EXPECT_EQ(frame_message(12, json{{"b", 1}}).dump(),
            R"({"payload":{"envelope":{"b":1},"kind":"frame"},"seq":12,"type":"relay"})");
  // json{} is null and not an empty object, hence the null envelope; the largest 64-bit value must
  // print unsigned, not as -1.
  EXPECT_EQ(input_message(std::numeric_limits<std::uint64_t>::max(), json{}).dump(),
            R"({"payload":{"envelope":null,"kind":"input"},"seq":18446744073709551615,)"
            R"("type":"relay"})");
}

// Each message goes through both functions. They treat a missing envelope differently: the frame
// side passes it on as null, the input side reports an error. The kind is case-sensitive, and a
// payload or message that is not an object gets the ordinary refusal, not an exception.
TEST(RelayMessage, RequireFrameAndInputAcceptOnlyTheirKind) {
  const json no_envelope_frame = json::parse(R"({"type":"relay","payload":{"kind":"frame"}})");
  const json no_envelope_input = json::parse(R"({"type":"relay","payload":{"kind":"input"}})");
  struct Case {
    json message;
    std::string frame;  // envelope dump or error text
    std::string input;
  } cases[] = {
      {frame_message(1, json{{"n", 1}}), R"({"n":1})", "not an input message"},
      {input_message(1, json{{"n", 2}}), "not a frame message", R"({"n":2})"},
      {no_envelope_frame, "null", "not an input message"},
      {no_envelope_input, "not a frame message", "input message has no encrypted envelope"},
      {json::parse(R"({"type":"signal","payload":{"kind":"frame","envelope":{}}})"), "not a frame message",
       "not an input message"},
      {json::parse(R"({"type":"relay","payload":{"kind":"FRAME","envelope":{}}})"), "not a frame message",
       "not an input message"},
      {json::parse(R"({"type":"relay","payload":[]})"), "not a frame message", "not an input message"},
      {json::parse(R"("relay")"), "not a frame message", "not an input message"},
  };
  for (const auto& c : cases) {
    const auto frame = require_frame(c.message);
    const auto input = require_input(c.message);
    EXPECT_EQ(frame ? frame->dump() : frame.error().message(), c.frame) << c.message;
    EXPECT_EQ(input ? input->dump() : input.error().message(), c.input) << c.message;
  }
}

// Only type and kind decide: seq, reason and transport may be absent, while a change of case, a
// kind wrapped in an array or a payload that is not an object makes the answer false.
TEST(NegotiationSignals, FallbackSignalIsRecognisedExactly) {
  EXPECT_EQ(fallback_signal(2, "WebRTC negotiation timed out").dump(),
            R"({"payload":{"kind":"transport.fallback","reason":"WebRTC negotiation timed out",)"
            R"("transport":"encrypted-websocket-relay"},"seq":2,"type":"signal"})");
  struct Case {
    const char* message;
    bool fallback;
  } cases[] = {
      {R"({"type":"signal","payload":{"kind":"transport.fallback"}})", true},
      {R"({"type":"signal","seq":9,"payload":{"kind":"transport.fallback","reason":"x"}})", true},
      {R"({"type":"Signal","payload":{"kind":"transport.fallback"}})", false},
      {R"({"type":"signal","payload":{"kind":"Transport.fallback"}})", false},
      {R"({"type":"relay","payload":{"kind":"transport.fallback"}})", false},
      {R"({"type":"signal","payload":{"kind":["transport.fallback"]}})", false},
      {R"({"type":"signal","payload":"transport.fallback"})", false},
      {R"({"type":"signal"})", false},
      {R"({"payload":{"kind":"transport.fallback"}})", false},
      {R"([1,2])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_fallback_signal(json::parse(c.message)), c.fallback) << c.message;
  }
}

// The reason is a fixed text picked by words in the outermost message, so an address in that
// message is not passed on. "timed out" in the cause has no effect, which leaves the general local
// failure, whereas "stopped" at the end of the failed offer message is enough for the peer-stopped
// reason.
TEST(NegotiationSignals, SanitizedReasonLooksOnlyAtTheTopMessage) {
  struct Case {
    Error error;
    const char* reason;
  } cases[] = {
      {Error("peer selected encrypted WebSocket fallback"), "peer selected encrypted WebSocket fallback"},
      {Error("peer stopped during WebRTC negotiation"), "peer stopped during transport negotiation"},
      {Error("ICE gathering timed out"), "WebRTC negotiation timed out"},
      {Error("timed out waiting for the remote WebRTC data channel"), "WebRTC negotiation timed out"},
      {Error("timed out waiting for WebRTC data channel to open"), "WebRTC negotiation timed out"},
      {Error("session socket closed"), "WebRTC negotiation failed locally"},
      {Error("invalid WebRTC session description", Error("timed out at 198.18.0.1")),
       "WebRTC negotiation failed locally"},
      {Error("Failed to set remote offer sdp: 198.18.0.1 stopped"),
       "peer stopped during transport negotiation"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitized_reason(c.error), c.reason) << c.error.to_string();
}

class DescriptionWait : public testing::Test {
 protected:
  asio::io_context context;
  std::unique_ptr<qx_remote_test::InMemorySignal> local;
  std::unique_ptr<qx_remote_test::InMemorySignal> peer;
  void SetUp() override { std::tie(local, peer) = make_signal_pair(context.get_executor()); }
};

TEST_F(DescriptionWait, SendDescriptionWritesTheSignalWithSeqOne) {
  ASSERT_TRUE(run_coroutine(context, send_description(*local, offer_kind, {"offer", "v=0\r\n"})));
  EXPECT_EQ(peer->try_take_text(),
            R"({"payload":{"description":{"sdp":"v=0\r\n","type":"offer"},"kind":"webrtc.offer"},)"
            R"("seq":1,"type":"signal"})");
}

// Passed over are a relay frame, an offer while an answer is awaited, and a message without a
// type. They are gone for later readers, but reading stops at the matching answer, so the relay
// message with seq 5 is left for next().
TEST_F(DescriptionWait, SkipsUnrelatedMessagesAndConsumesThem) {
  peer->send_text(R"({"type":"relay","seq":4,"payload":{"kind":"frame","envelope":{}}})");
  peer->send_text(R"({"type":"signal","seq":1,"payload":{"kind":"webrtc.offer",)"
                  R"("description":{"type":"offer","sdp":"wrong kind"}}})");
  peer->send_text(R"({"seq":1,"payload":{}})");
  peer->send_text(R"({"type":"signal","seq":1,"payload":{"kind":"webrtc.answer",)"
                  R"("description":{"type":"answer","sdp":"v=0"}}})");
  peer->send_text(R"({"type":"relay","seq":5,"payload":{"kind":"frame","envelope":{}}})");
  const auto description = run_coroutine(context, wait_for_description(*local, answer_kind));
  ASSERT_TRUE(description) << description.error().to_string();
  EXPECT_EQ(description->sdp, "v=0");
  // Only what came after the answer is still unread.
  const auto rest = run_coroutine(context, local->next());
  ASSERT_TRUE(rest);
  EXPECT_EQ((*rest)["seq"], 5);
}

// A stop, a fallback signal, the awaited kind with a bad description and text that is not JSON
// each end the wait with their own error. The ready message is skipped, so there the closed socket
// ends it.
TEST_F(DescriptionWait, EndsWithTheErrorOfTheFirstDecisiveMessage) {
  struct Case {
    std::vector<std::string> texts;  // sent by the peer, then its socket closes
    std::string error;
  } cases[] = {
      {{R"({"type":"stop","seq":3,"payload":{}})"}, "peer stopped during WebRTC negotiation"},
      {{R"({"type":"signal","seq":2,"payload":{"kind":"transport.fallback",)"
        R"("transport":"encrypted-websocket-relay","reason":"x"}})"},
       "peer selected encrypted WebSocket fallback"},
      {{R"({"type":"signal","seq":1,"payload":{"kind":"webrtc.answer","description":{"sdp":1}}})"},
       "invalid WebRTC session description: session description has no type"},
      {{R"({"type":"signal","seq":1,"payload":{"kind":"webrtc.answer"}})"},
       "invalid WebRTC session description: session description is not an object"},
      {{"not json"}, "syntax error while parsing value"},
      {{R"({"type":"ready"})"}, "session socket closed"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh pair, since the previous one closed its peer.
    SetUp();
    for (const auto& text : c.texts) peer->send_text(text);
    // Closing after the texts leaves them readable and bounds the wait: a case whose message is
    // skipped ends with an error instead of waiting for more.
    peer.reset();
    const auto description = run_coroutine(context, wait_for_description(*local, answer_kind));
    ASSERT_FALSE(description) << c.error;
    EXPECT_EQ(description.error().to_string(), c.error);
  }
}

TEST(ConnectivityTelemetry, RelayVariantAndJsonForm) {
  EXPECT_EQ(to_json(relay_telemetry()).dump(),
            R"({"local_candidate_type":null,"protocol":null,"remote_candidate_type":null,)"
            R"("route":"relay","rtt_ms":null,"transport":"encrypted_websocket_relay"})");
}

// A report as the stack gives it, with the selected pair named by the transport entry.
json recorded_report(const json& pair_rtt, const char* local_type, const char* remote_type,
                     const char* protocol) {
  // CP2 is the selected pair although only CP1 is nominated, and CP1's candidate ids match no
  // entry. Code that went by nomination would find no candidate types and fail the comparison.
  return {
      {{"id", "T01"}, {"type", "transport"}, {"selectedCandidatePairId", "CP2"}},
      {{"id", "CP1"},
       {"type", "candidate-pair"},
       {"nominated", true},
       {"localCandidateId", "I-stale"},
       {"remoteCandidateId", "I-stale"}},
      {{"id", "CP2"},
       {"type", "candidate-pair"},
       {"nominated", false},
       {"localCandidateId", "Ilocal"},
       {"remoteCandidateId", "Iremote"},
       {"currentRoundTripTime", pair_rtt}},
      {{"id", "Ilocal"}, {"type", "local-candidate"}, {"candidateType", local_type}, {"protocol", protocol}},
      {{"id", "Iremote"}, {"type", "remote-candidate"}, {"candidateType", remote_type}, {"protocol", "udp"}},
  };
}

// Round trip time comes in seconds and is reported in whole milliseconds: 0.0124 becomes 12,
// 0.0004 becomes 0, and 700 would be 700000 but is capped at 600000. NaN, infinity and negative
// values give no time. A relay candidate on either side makes the route a relay. The protocol is
// the local candidate's, lower-cased; tls is dropped.
TEST(ConnectivityTelemetry, MapsTheSelectedPair) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    json report;
    ConnectivityTelemetry expected;
  } cases[] = {
      {recorded_report(0.0124, "host", "host", "udp"), {"webrtc", "direct", "host", "host", "udp", 12}},
      {recorded_report(0.0004, "host", "relay", "UDP"), {"webrtc", "relay", "host", "relay", "udp", 0}},
      {recorded_report(700.0, "relay", "srflx", "tcp"), {"webrtc", "relay", "relay", "srflx", "tcp", 600000}},
      {recorded_report(nan, "prflx", "host", "tls"),
       {"webrtc", "direct", "prflx", "host", std::nullopt, std::nullopt}},
      {recorded_report(infinity, "host", "host", "udp"),
       {"webrtc", "direct", "host", "host", "udp", std::nullopt}},
      {recorded_report(-0.5, "host", "host", "udp"),
       {"webrtc", "direct", "host", "host", "udp", std::nullopt}},
      {json::array(), {"webrtc", "unknown"}},
  };
  for (const auto& c : cases) EXPECT_EQ(webrtc_telemetry(c.report), c.expected) << c.report;
}

TEST(ConnectivityTelemetry, FallsBackToTheFirstNominatedPairAndMissingCandidates) {
  json report = recorded_report(0.002, "host", "host", "udp");
  // No entry has this id, so the choice falls to CP1, the first nominated pair. Its candidate ids
  // match nothing, yet the route is still direct; the time is empty too, as CP1 carries none.
  report[0]["selectedCandidatePairId"] = "CP-missing";
  EXPECT_EQ(webrtc_telemetry(report), (ConnectivityTelemetry{"webrtc", "direct", std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt}));
  // Now the local side resolves and brings its type and the protocol; the remote type stays empty
  // independently.
  report[1]["localCandidateId"] = "Ilocal";
  EXPECT_EQ(webrtc_telemetry(report),
            (ConnectivityTelemetry{"webrtc", "direct", "host", std::nullopt, "udp", std::nullopt}));
  // CP2 was not nominated either, so no pair is left to choose.
  report[1]["nominated"] = false;
  EXPECT_EQ(webrtc_telemetry(report).route, "unknown");
}

// An existing size line is replaced, not doubled, so 262144 becomes 1048576; without one, the line
// goes in right after a=sctp-port, ahead of the attribute that followed it.
TEST(SdpMessageSize, AnnouncesTheSessionLimit) {
  const std::string with_line =
      "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n"
      "a=max-message-size:262144\r\n";
  const std::string without_line =
      "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n"
      "a=setup:actpass\r\n";
  EXPECT_EQ(with_max_message_size(with_line, session_message_limit),
            "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n"
            "a=max-message-size:1048576\r\n");
  EXPECT_EQ(with_max_message_size(without_line, session_message_limit),
            "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n"
            "a=max-message-size:1048576\r\na=setup:actpass\r\n");
}

// Only the inbound queue takes part in reading, and nothing reaches the channel when a message
// cannot be sent at all.
TEST(WebRtcTransportMessages, ReadsStrictJsonAndRefusesUnsendableMessagesBeforeTheChannel) {
  asio::io_context context;
  auto inbound = std::make_shared<InboundQueue>(context.get_executor());
  // With null in the first two places, the inbound queue is the only working part, so a receive or
  // a refusal cannot depend on the others.
  WebRtcTransport transport(nullptr, nullptr, inbound);
  for (const char* text : {R"({"seq":1,"type":"relay"})", R"({"type":"relay","type":"stop"})", "{"}) {
    ASSERT_TRUE(run_coroutine(context, inbound->push(text)));
  }
  // The end comes behind the three texts and is reported last. A parse error costs only its own
  // message: the next receive goes on with the following text.
  run_coroutine(context, inbound->finish());
  EXPECT_EQ(run_coroutine(context, transport.receive()).value(), json({{"seq", 1}, {"type", "relay"}}));
  const std::string expected_errors[] = {
      R"(invalid WebRTC data-channel JSON: invalid JSON: repeated member "type")",
      "invalid WebRTC data-channel JSON: invalid JSON",
      "WebRTC data channel closed",
  };
  for (const auto& expected : expected_errors) {
    const auto received = run_coroutine(context, transport.receive());
    ASSERT_FALSE(received);
    EXPECT_TRUE(received.error().to_string().starts_with(expected)) << received.error().to_string();
  }

  // The first string is not valid UTF-8. The second has 1048575 characters plus two quotes,
  // 1048577 bytes in all and one over the limit, so the size that counts is that of the written
  // JSON, not of the string.
  const std::pair<json, std::string> unsendable[] = {
      {json(std::string("\xff")),
       "WebRTC data-channel message cannot be written: JSON value is not canonicalizable"},
      {json(std::string(session_message_limit - 1, 'x')),
       "WebRTC data-channel message exceeds the 1 MiB session limit"},
  };
  for (const auto& [message, error] : unsendable) {
    const auto sent = run_coroutine(context, transport.send_json(message));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().to_string(), error);
  }
}

TEST(InboundQueue, HoldsSixteenTextsThenMakesTheWriterWait) {
  asio::io_context context;
  InboundQueue queue(context.get_executor());
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(run_coroutine(context, queue.push(std::to_string(i))));
  bool seventeenth_pushed = false;
  // The seventeenth push has no room and must stay suspended, so it is started detached; waiting
  // for it here would never let the test reach the pop that frees a slot.
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { seventeenth_pushed = co_await queue.push("16"); },
      asio::detached);
  // An io_context that has run out of work is stopped and must be restarted before it runs
  // handlers again. poll() runs only what is ready and returns, leaving the blocked push pending.
  context.restart();
  context.poll();
  EXPECT_FALSE(seventeenth_pushed);
  EXPECT_EQ(run_coroutine(context, queue.pop()), "0");
  context.restart();
  context.poll();
  EXPECT_TRUE(seventeenth_pushed);
}

// The two endings differ: finish() lets queued texts be read before nullopt marks the end, while
// after close_reader() pop() gives nullopt even though a text was queued, and a later push returns
// false.
TEST(InboundQueue, EndComesAfterQueuedTextsAndAClosedReaderStopsTheWriter) {
  asio::io_context context;
  InboundQueue queue(context.get_executor());
  ASSERT_TRUE(run_coroutine(context, queue.push("a")));
  run_coroutine(context, queue.finish());
  EXPECT_EQ(run_coroutine(context, queue.pop()), "a");
  EXPECT_EQ(run_coroutine(context, queue.pop()), std::nullopt);
  InboundQueue abandoned(context.get_executor());
  ASSERT_TRUE(run_coroutine(context, abandoned.push("queued")));
  abandoned.close_reader();
  EXPECT_FALSE(run_coroutine(context, abandoned.push("late")));
  EXPECT_EQ(run_coroutine(context, abandoned.pop()), std::nullopt);
}

}  // namespace
}  // namespace qx_remote_client_core::transport
