/*
 * Drives the presence socket against a scripted loopback server and checks what it sends first,
 * which answer it accepts and how later messages become events or errors. A test lists the
 * server's steps, opens the client through the fixture and then compares values or exact error
 * texts. The scripts start with a receive step, so the server stays quiet until the authentication
 * message has arrived. One shared helper checks that message, both when it is built directly and
 * when it is read back from the server's record.
 */
#include "client_core/websocket/presence_socket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_core/websocket/presence_auth_message.hpp"
#include "protocol/device_key.hpp"
#include "protocol/signing.hpp"
#include "tests/client_core/websocket/scripted_websocket_server.hpp"
#include "tests/client_core/websocket/websocket_test_runtime.hpp"

namespace qx_remote_client_core::websocket {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qx_remote_test::ScriptedWebSocketServer;
using Step = ScriptedWebSocketServer::Step;

const json authenticated = {{"type", "authenticated"}};

// Each call makes a new key under the same fixed device id. A test that checks a signature
// therefore has to keep the record it opened with, because a second call gives a key that does not
// match.
store::DeviceRecord registered_device() {
  store::DeviceRecord record;
  record.secret = qx_remote_protocol::DeviceKey::generate().secret();
  record.device_id = "2f1d3c4e-0000-4000-8000-00000000abcd";
  return record;
}

class PresenceSocketTest : public qx_remote_test::WebSocketTestRuntime {
 protected:
  // The default record suits tests that do not look at the signature. The production connector is
  // enough because these servers have a plain http origin, so no certificate is involved.
  qx_remote_protocol::Result<PresenceSocket> open(ScriptedWebSocketServer& server,
                                                  const store::DeviceRecord& record = registered_device()) {
    auto api = api_client({server.origin()});
    auto connector = WebSocketConnector::production();
    EXPECT_TRUE(connector.has_value());
    return run(PresenceSocket::open(api, record, *connector, 10s));
  }
};

// The control plane rebuilds the GET /v1/ws/presence signing text from the message and checks it.
void expect_valid_authentication(const json& message, const store::DeviceRecord& record) {
  // A failing ASSERT leaves this helper but not the test that called it. The helper returns void
  // because gtest's fatal assertions need that.
  ASSERT_EQ(message["type"], "authenticate");
  EXPECT_EQ(message["device_id"], *record.device_id);
  // Must hold before the conversion below: a quoted, negative or fractional timestamp stops here
  // instead of being converted.
  ASSERT_TRUE(message["timestamp"].is_number_unsigned());
  // Method and path are spelled out here instead of being taken from the client, so a client that
  // signs any other path fails the verification below.
  const auto text = qx_remote_protocol::request_signing_bytes("GET", "/v1/ws/presence",
                                                              message["timestamp"].get<std::uint64_t>(),
                                                              message["nonce"].get<std::string>(), nullptr);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(qx_remote_protocol::verify_signature_base64url(record.key().public_base64url(), *text,
                                                             message["signature"].get<std::string>()));
}

TEST(PresenceAuthMessage, IsSignedOverTheSameTimestampAndNonceItCarries) {
  const auto record = registered_device();
  auto message = presence_auth_message(record);
  ASSERT_TRUE(message.has_value()) << message.error().to_string();
  // Five members are type, device_id, timestamp, nonce and signature. The helper below checks each
  // of them, so this count is what catches an extra one.
  EXPECT_EQ(message->size(), 5u);
  expect_valid_authentication(*message, record);
  // A second message for the same record has to carry a new nonce, so a nonce that is fixed or
  // derived from the device alone fails here.
  EXPECT_NE((*presence_auth_message(record))["nonce"], (*message)["nonce"]);
}

TEST_F(PresenceSocketTest, AuthenticatesWithoutExtraHeadersThenDeliversEvents) {
  const auto record = registered_device();
  ScriptedWebSocketServer server(
      {ScriptedWebSocketServer::receive(), ScriptedWebSocketServer::send(authenticated),
       ScriptedWebSocketServer::send_binary("x"),
       ScriptedWebSocketServer::send({{"type", "session.accepted"}, {"session_id", "s-1"}, {"ticket", "t"}}),
       ScriptedWebSocketServer::send({{"session_id", "s-2"}}), ScriptedWebSocketServer::close()});
  auto presence = open(server, record);
  ASSERT_TRUE(presence.has_value()) << presence.error().to_string();

  // The server sent the binary "x" before this event, so the first call also shows that binary
  // messages are passed over without an error.
  auto accepted = run(presence->next_event());
  ASSERT_TRUE(accepted.has_value()) << accepted.error().to_string();
  EXPECT_EQ(accepted->type, "session.accepted");
  // The type is taken out of the members, which leaves two of the three that were sent. The extra
  // parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(accepted->members, (decltype(accepted->members){{"session_id", "s-1"}, {"ticket", "t"}}));

  // A message without a type fails this one call and leaves the socket open: the next call gets as
  // far as the close frame.
  auto untyped = run(presence->next_event());
  ASSERT_FALSE(untyped.has_value());
  EXPECT_EQ(untyped.error().message(), "presence event has no type");

  auto closed = run(presence->next_event());
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "presence socket closed");

  ASSERT_EQ(server.received_texts().size(), 1u);
  expect_valid_authentication(json::parse(server.received_texts().front()), record);
  // The device proves itself in the first message, so the upgrade request must carry no
  // credentials.
  EXPECT_EQ(server.authorization(), std::nullopt);
}

TEST_F(PresenceSocketTest, FirstMessageMustBeAuthenticated) {
  struct Case {
    const char* name;
    Step answer;
    const char* expected_error;
  };
  // Valid JSON of the wrong kind gives one common error, while text that does not parse and an
  // early close keep their own. In "no type" the right word stands under the wrong member, which
  // must not count.
  const Case cases[] = {
      {"other type", ScriptedWebSocketServer::send({{"type", "session.accepted"}}),
       "presence authentication failed"},
      {"no type", ScriptedWebSocketServer::send({{"status", "authenticated"}}),
       "presence authentication failed"},
      {"not JSON", ScriptedWebSocketServer::send_text("authenticated"), "received message is not JSON"},
      {"closed", ScriptedWebSocketServer::close(), "presence socket closed before authentication"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server plays its script to its first client alone, so each case needs a new one.
    ScriptedWebSocketServer server({ScriptedWebSocketServer::receive(), c.answer});
    auto presence = open(server);
    ASSERT_FALSE(presence.has_value());
    EXPECT_EQ(presence.error().message(), c.expected_error);
  }
}

TEST_F(PresenceSocketTest, UnregisteredDeviceFailsBeforeConnecting) {
  // This script would let a registered device in, so the failure can come only from the missing
  // device id.
  ScriptedWebSocketServer server(
      {ScriptedWebSocketServer::receive(), ScriptedWebSocketServer::send(authenticated)});
  auto record = registered_device();
  record.device_id.reset();
  auto presence = open(server, record);
  ASSERT_FALSE(presence.has_value());
  EXPECT_EQ(presence.error().message(), "device is not registered");
  // Zero connections proves that the id is checked before any network traffic, not after a refused
  // handshake.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(PresenceSocketTest, NextEventWithinGivesNothingWhenNoEventCame) {
  // Once the script has run, the server just reads, so nothing can arrive during the 100 ms wait.
  ScriptedWebSocketServer server(
      {ScriptedWebSocketServer::receive(), ScriptedWebSocketServer::send(authenticated)});
  auto presence = open(server);
  ASSERT_TRUE(presence.has_value()) << presence.error().to_string();
  auto event = run(presence->next_event_within(100ms));
  // Two layers are checked: the outer result reports errors, the inner optional says whether an
  // event came. Running out of time is a success with an empty optional.
  ASSERT_TRUE(event.has_value()) << event.error().to_string();
  EXPECT_FALSE(event->has_value());
}

}  // namespace
}  // namespace qx_remote_client_core::websocket
