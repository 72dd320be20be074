/*
 * Runs run_session_handshake over a WebSocket against a scripted server that plays the control
 * plane and the other peer at once. Each test builds a script of messages to send and to wait for,
 * connects to it, runs the opening as target or controller, and checks the result, the texts the
 * server received or what was printed. The scripts hold both sides to one order: ready,
 * peer.ready, this end's key, then the peer's key. The handshake itself runs on the fixture's
 * runtime thread while the test thread waits for its result.
 */
#include "client_core/websocket/session_handshake.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include "protocol/base64.hpp"
#include "tests/client_core/websocket/scripted_websocket_server.hpp"
#include "tests/client_core/websocket/websocket_test_runtime.hpp"

namespace qx_remote_client_core::websocket {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qx_remote_protocol::EphemeralSecret;
using qx_remote_test::ScriptedWebSocketServer;
using Step = ScriptedWebSocketServer::Step;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The handshake and the peer's own derivation in the first test both take this id, and the ciphers
// only match when both sides use the same one.
constexpr const char* session_id = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

// Every signal built here has sequence number 0, which is also what the first test expects in the
// key message this end sends.
json signal(json payload) {
  return {{"type", "signal"}, {"seq", 0}, {"payload", std::move(payload)}};
}

// A complete key message. Tests get their variants by erasing or replacing members of the returned
// copy, and `public_key` may have any length so that keys of the wrong size can be built too.
json key_payload(const std::vector<std::uint8_t>& public_key) {
  return {{"kind", "key"},
          {"public_key", qx_remote_protocol::base64url_encode(public_key)},
          {"client_version", "0.5.10"},
          {"screen_profile", "adaptive-1920-v1"}};
}

// Turns the fixed 32-byte key into the vector that key_payload takes.
std::vector<std::uint8_t> bytes_of(const std::array<std::uint8_t, 32>& key) {
  return {key.begin(), key.end()};
}

// Messages the opening must pass over without keeping them.
const std::vector<Step> noise = {
    ScriptedWebSocketServer::send(
        {{"type", "relay"}, {"seq", 1}, {"payload", {{"kind", "frame"}, {"envelope", {}}}}}),
    ScriptedWebSocketServer::send(signal({{"kind", "webrtc.offer"}, {"sdp", "x"}})),
    ScriptedWebSocketServer::ping(),
    ScriptedWebSocketServer::send_binary("\x00\x01"),
};

// The control plane and the peer as one script: ready, noise, peer.ready, noise, this end's key in,
// noise, the peer's key out (built from `peer_payload`), then one more message.
std::vector<Step> opening_script(const json& peer_payload, std::vector<Step> before_peer_key = noise) {
  // `before_peer_key` replaces only the last of the three batches. The first two are noise in
  // every script, so a test that passes its own steps still covers messages before and after
  // peer.ready.
  std::vector<Step> script{ScriptedWebSocketServer::send({{"type", "ready"}})};
  script.insert(script.end(), noise.begin(), noise.end());
  script.push_back(ScriptedWebSocketServer::send({{"type", "peer.ready"}}));
  script.insert(script.end(), noise.begin(), noise.end());
  // The peer's key goes out only after a text from this end has come in. A handshake that waited
  // for the peer's key before sending its own would get no further than this step.
  script.push_back(ScriptedWebSocketServer::receive());
  script.insert(script.end(), before_peer_key.begin(), before_peer_key.end());
  script.push_back(ScriptedWebSocketServer::send(signal(peer_payload)));
  // A marker behind the peer's key: a handshake that read one message too many would swallow it,
  // and the next read on the connection would show that.
  script.push_back(ScriptedWebSocketServer::send({{"type", "after"}}));
  return script;
}

class SessionHandshakeTest : public qx_remote_test::WebSocketTestRuntime {
 protected:
  // Opens a client connection to the scripted server. The error text is only evaluated when the
  // expectation fails, because reading an error from a successful result makes no sense.
  SessionConnection connected(ScriptedWebSocketServer& server) {
    auto api = api_client({server.origin()});
    auto connection = run(SessionConnection::connect(api, "ticket"));
    EXPECT_TRUE(connection.has_value()) << connection.error().to_string();
    return std::move(*connection);
  }

  // One whole opening on a connection of its own, which is closed with the local variable on
  // return. Tests that go on reading after the handshake, or cancel it, call connected() and keep
  // the connection themselves.
  qx_remote_protocol::Result<KeyedSession> handshake(ScriptedWebSocketServer& server, HandshakeEnd end,
                                                     std::string id = session_id,
                                                     HandshakeLimits limits = {}) {
    auto connection = connected(server);
    return run(run_session_handshake(connection, std::move(id), end, limits));
  }
};

// The test holds the peer's secret, so it can do the peer's half of the derivation itself, using
// the public key that the handshake really sent. If a frame sealed with the result opens on this
// side, both derivations agree, without comparing any key bytes.
TEST_F(SessionHandshakeTest, BothEndsDeriveTheSameKeysAndDiscardOtherMessages) {
  auto peer_secret = EphemeralSecret::generate();
  ScriptedWebSocketServer server(opening_script(key_payload(bytes_of(peer_secret.public_bytes()))));
  auto connection = connected(server);

  auto keyed = run(run_session_handshake(connection, session_id, HandshakeEnd::Controller));
  ASSERT_TRUE(keyed.has_value()) << keyed.error().to_string();
  EXPECT_EQ(keyed->peer_client_version, "0.5.10");
  EXPECT_EQ(keyed->peer_screen_profile, "adaptive-1920-v1");
  // Nothing read during the opening is handed on.
  auto after = run(connection.next());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["type"], "after");

  // front() on an empty list would be undefined, so the test ends here if no key was sent.
  ASSERT_FALSE(server.received_texts().empty());
  const std::string sent_key = server.received_texts().front();
  // The whole text must match. The JSON library writes object members in alphabetical order, which
  // makes the order fixed. 32 bytes are 256 bits, at 6 bits a character 43 characters without
  // padding. There is no room for a `frame_encodings` member, since none were given to the
  // handshake.
  EXPECT_THAT(sent_key,
              MatchesRegex(R"(\{"payload":\{"client_version":"0\.5\.10","kind":"key","public_key":")"
                           R"([A-Za-z0-9_-]{43}","screen_profile":"adaptive-1920-v1"\},"seq":0,)"
                           R"("type":"signal"\})"));
  auto own_public_key =
      qx_remote_protocol::base64url_decode(json::parse(sent_key)["payload"]["public_key"].get<std::string>());
  ASSERT_TRUE(own_public_key.has_value());
  // Deriving takes the secret by move, so its public bytes had to be put into the script before
  // this point.
  auto peer_ciphers =
      std::move(peer_secret)
          .derive_session_ciphers(*own_public_key, *qx_remote_protocol::SessionUuid::parse(session_id));
  ASSERT_TRUE(peer_ciphers.has_value());
  // The peer plays the target: a frame it seals opens here.
  const std::vector<std::uint8_t> payload = {1, 2, 3, 4};
  auto frame = peer_ciphers->frame.encrypt_frame({"rgba8", 1, 1, 0, 1, false}, payload);
  ASSERT_TRUE(frame.has_value());
  auto opened = keyed->ciphers.frame.decrypt(*frame);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, payload);
}

// Runs every malformed key through both ends. The checks are the same, but a missing key and a key
// of the wrong length are reported in different words by target and controller, while a decoding
// error reads the same at both.
TEST_F(SessionHandshakeTest, PeerKeyIsCheckedWithEachEndsTexts) {
  const auto valid_key = bytes_of(EphemeralSecret::generate().public_bytes());
  auto without = [&](const char* member) {
    auto payload = key_payload(valid_key);
    payload.erase(member);
    return payload;
  };
  // Takes JSON and not a string, so that a value of the wrong type can stand where the key text
  // belongs.
  auto with_key_text = [&](json value) {
    auto payload = key_payload(valid_key);
    payload["public_key"] = std::move(value);
    return payload;
  };
  // 43 characters plus one "=" make 44, the correct length for padded base64, yet the padded form
  // must be refused.
  const std::string padded = qx_remote_protocol::base64url_encode(valid_key) + "=";
  struct Case {
    const char* name;
    json payload;
    const char* target_error;
    const char* controller_error;
  };
  // The cases follow the stages of the check: the member is absent or not text, the text does not
  // decode, and the decoded key has the wrong length. 31 and 33 lie directly on either side of the
  // required 32.
  const Case cases[] = {
      {"no public key", without("public_key"), "missing peer key", "missing target public key"},
      {"public key not text", with_key_text(42), "missing peer key", "missing target public key"},
      {"padded key", with_key_text(padded), "invalid base64url value", "invalid base64url value"},
      {"31 bytes", key_payload(std::vector<std::uint8_t>(31, 9)), "peer key must be 32 bytes",
       "target public key must be 32 bytes"},
      {"33 bytes", key_payload(std::vector<std::uint8_t>(33, 9)), "peer key must be 32 bytes",
       "target public key must be 32 bytes"},
  };
  for (const auto& c : cases) {
    for (const auto end : {HandshakeEnd::Target, HandshakeEnd::Controller}) {
      // Names the case and the end in any failure below, as the same assertions run ten times.
      SCOPED_TRACE(std::string(c.name) + (end == HandshakeEnd::Target ? " (target)" : " (controller)"));
      ScriptedWebSocketServer server(opening_script(c.payload));
      ::testing::internal::CaptureStdout();
      // Standard output is captured around the call and dropped. What the target prints is checked
      // in the tests that follow.
      auto keyed = handshake(server, end);
      ::testing::internal::GetCapturedStdout();
      ASSERT_FALSE(keyed.has_value());
      EXPECT_EQ(keyed.error().message(), end == HandshakeEnd::Target ? c.target_error : c.controller_error);
    }
  }
}

// Both members are optional, but their absence reads differently: the version becomes the text
// "legacy/unknown", while the screen profile stays empty.
TEST_F(SessionHandshakeTest, KeyWithoutVersionIsAcceptedAsLegacyAndTheTargetLogsIt) {
  auto payload = key_payload(bytes_of(EphemeralSecret::generate().public_bytes()));
  payload.erase("client_version");
  payload.erase("screen_profile");
  ScriptedWebSocketServer server(opening_script(payload));

  ::testing::internal::CaptureStdout();
  auto keyed = handshake(server, HandshakeEnd::Target);
  const std::string output = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(keyed.has_value()) << keyed.error().to_string();
  EXPECT_EQ(keyed->peer_client_version, "legacy/unknown");
  EXPECT_EQ(keyed->peer_screen_profile, std::nullopt);
  // An exact comparison, so nothing else may be printed to standard output during the handshake.
  EXPECT_EQ(output, "controller_client_version=legacy/unknown\n");
}

// An unusable offer never fails the opening in these cases; it is only cut down to what can be
// used. That the member is left out when nothing is offered follows from the exact pattern in the
// first test.
TEST_F(SessionHandshakeTest, FrameEncodingsAreOfferedOnlyWhenGivenAndReadWithinBounds) {
  const std::string long_name(33, 'a');
  json many = json::array();
  for (int i = 0; i < 20; ++i) many.push_back("e" + std::to_string(i));
  struct Case {
    json offered;  // the peer's member; null: left out
    FrameEncodings read;
  };
  // A bare string is not taken as a list of one and reads as no offer. Entries that are not text,
  // and the 33-character name, are skipped while "av1" beside them survives. Of the 20 names e0 to
  // e19 the first 16 are kept.
  const Case cases[] = {
      {nullptr, {}},
      {json::array({"av1", "other"}), {"av1", "other"}},
      {"av1", {}},
      {json::array({1, "av1", json::object(), long_name}), {"av1"}},
      {many,
       {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e10", "e11", "e12", "e13", "e14",
        "e15"}},
  };
  for (const auto& c : cases) {
    auto payload = key_payload(bytes_of(EphemeralSecret::generate().public_bytes()));
    if (!c.offered.is_null()) payload["frame_encodings"] = c.offered;
    ScriptedWebSocketServer server(opening_script(payload));
    auto connection = connected(server);
    // The empty limits only fill the place before the encodings, which are the last argument.
    auto keyed =
        run(run_session_handshake(connection, session_id, HandshakeEnd::Target, {}, FrameEncodings{"av1"}));
    ASSERT_TRUE(keyed.has_value()) << keyed.error().to_string();
    EXPECT_EQ(keyed->peer_frame_encodings, c.read) << c.offered.dump();
    ASSERT_FALSE(server.received_texts().empty());
    EXPECT_EQ(json::parse(server.received_texts().front())["payload"]["frame_encodings"],
              json::array({"av1"}));
  }
}

// The peer chooses its version text freely, so without replacement it could add log lines that
// look like the program's own.
TEST_F(SessionHandshakeTest, TargetLogsThePeerVersionOnOneLine) {
  auto payload = key_payload(bytes_of(EphemeralSecret::generate().public_bytes()));
  // Line breaks of every kind a terminal or a log viewer honours, a terminal command introducer
  // (C1 CSI) and a right-to-left override.
  payload["client_version"] =
      "0.5.10\ncontroller_client_version=forged\r\u0085a\u2028b\u2029c\u009b2J\u202Ed";
  ScriptedWebSocketServer server(opening_script(payload));

  ::testing::internal::CaptureStdout();
  auto keyed = handshake(server, HandshakeEnd::Target);
  const std::string output = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(keyed.has_value()) << keyed.error().to_string();
  EXPECT_EQ(output, "controller_client_version=0.5.10?controller_client_version=forged??a?b?c?2J?d\n");
}

// The same script runs for both ends. The target gives up at the stop message, while the
// controller passes over it as it does over noise and completes with the key that follows.
TEST_F(SessionHandshakeTest, StopDuringTheKeyWaitEndsOnlyTheTargetsOpening) {
  const auto payload = key_payload(bytes_of(EphemeralSecret::generate().public_bytes()));
  const std::vector<Step> stop = {
      ScriptedWebSocketServer::send({{"type", "stop"}, {"seq", 1}, {"payload", json::object()}})};
  {
    ScriptedWebSocketServer server(opening_script(payload, stop));
    auto keyed = handshake(server, HandshakeEnd::Target);
    ASSERT_FALSE(keyed.has_value());
    EXPECT_EQ(keyed.error().message(), "controller stopped before key exchange");
  }
  {
    ScriptedWebSocketServer server(opening_script(payload, stop));
    auto keyed = handshake(server, HandshakeEnd::Controller);
    EXPECT_TRUE(keyed.has_value()) << keyed.error().to_string();
  }
}

// In each half the other limit is 60 seconds, so only the short one can run out, and the message
// shows which wait ended.
TEST_F(SessionHandshakeTest, WaitsForThePeerAreBounded) {
  {
    ScriptedWebSocketServer server({ScriptedWebSocketServer::send({{"type", "ready"}})});
    auto keyed = handshake(server, HandshakeEnd::Target, session_id, {.peer_ready = 200ms, .peer_key = 60s});
    ASSERT_FALSE(keyed.has_value());
    EXPECT_EQ(keyed.error().message(), "timed out waiting for the peer to join the session");
  }
  {
    // Messages that keep arriving do not extend the wait.
    std::vector<Step> script = {ScriptedWebSocketServer::send({{"type", "ready"}}),
                                ScriptedWebSocketServer::send({{"type", "peer.ready"}}),
                                ScriptedWebSocketServer::receive()};
    // Twelve messages and no key. If the limit started anew with every message read, the wait
    // would last longer than the 200 ms given.
    for (int i = 0; i < 3; ++i) script.insert(script.end(), noise.begin(), noise.end());
    ScriptedWebSocketServer server(script);
    auto keyed =
        handshake(server, HandshakeEnd::Controller, session_id, {.peer_ready = 60s, .peer_key = 200ms});
    ASSERT_FALSE(keyed.has_value());
    EXPECT_EQ(keyed.error().message(), "timed out waiting for the peer's session key");
  }
}

TEST_F(SessionHandshakeTest, CallerCanCancelTheWaitForThePeer) {
  ScriptedWebSocketServer server({ScriptedWebSocketServer::send({{"type", "ready"}})});
  auto connection = connected(server);

  boost::asio::cancellation_signal stop;
  // start() and not run(), because the test thread must stay free to send the cancellation while
  // the handshake waits for a peer that never comes.
  auto opening = start(run_session_handshake(connection, session_id, HandshakeEnd::Controller), stop.slot());
  // The signal is emitted on the runtime thread, where the handshake runs, as a cancellation
  // signal must not be used from two threads at once.
  boost::asio::post(io_, [&] { stop.emit(boost::asio::cancellation_type::terminal); });

  // Checked before get(), which would block without limit if the cancellation had no effect.
  ASSERT_EQ(opening.wait_for(10s), std::future_status::ready);
  auto keyed = opening.get();
  ASSERT_FALSE(keyed.has_value());
  EXPECT_THAT(keyed.error().message(), HasSubstr("was cancelled"));
}

// The peer is already there when the handshake starts, so the bad id is the only thing that keeps
// a key from being sent.
TEST_F(SessionHandshakeTest, SessionIdThatIsNotAUuidFailsBeforeSendingAKey) {
  ScriptedWebSocketServer server({ScriptedWebSocketServer::send({{"type", "ready"}}),
                                  ScriptedWebSocketServer::send({{"type", "peer.ready"}})});
  {
    auto keyed = handshake(server, HandshakeEnd::Target, "not-a-uuid");
    ASSERT_FALSE(keyed.has_value());
    EXPECT_EQ(keyed.error().message(), "session id is not a UUID");
  }
  // The texts are looked at only after the script has ended, so the check is not made while the
  // server still works through it.
  ASSERT_TRUE(server.finished_within(10s));
  EXPECT_TRUE(server.received_texts().empty());
}

}  // namespace
}  // namespace qx_remote_client_core::websocket
