/*
 * Opens sessions against a real control plane that runs in this process on a loopback port. The
 * fixture starts the server, points the API client at a dead origin followed by the live one, and
 * registers and pairs two devices. The main test then obtains a ticket for each end, one from the
 * accept call and one from a presence event, and runs both handshakes at once. It finishes by
 * proving that the keys match and that the socket still relays messages; a second test covers a
 * refused ticket.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client_core/api/operations.hpp"
#include "client_core/websocket/presence_socket.hpp"
#include "client_core/websocket/session_handshake.hpp"
#include "client_core/websocket/websocket_url.hpp"
#include "control_plane/server.hpp"
#include "protocol/hashing.hpp"
#include "tests/client_core/websocket/websocket_test_runtime.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/spawned_process.hpp"

namespace qx_remote_client_core::websocket {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;
using qx_remote_protocol::Result;

// A loopback port nobody listens on: the primary origin that is down.
std::uint16_t closed_port() {
  // Port 0 lets the system choose a free port. The acceptor closes on return, so the number is
  // known but nothing listens on it.
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// Our control plane on a free loopback port behind a primary origin that refuses connections, and
// two registered, paired devices.
class ControlPlaneSessionTest : public qx_remote_test::WebSocketTestRuntime {
 protected:
  void SetUp() override {
    qx_remote_control_plane::ServerOptions options;
    // The port is chosen at start, so the real address has to be read back from endpoints()
    // afterwards.
    options.listen = {"127.0.0.1:0"};
    options.data_dir = data_dir_.path();
    options.turn.urls = {"turn:127.0.0.1:3478"};
    options.turn.secret = qx_remote_protocol::random_nonce();
    auto started = qx_remote_control_plane::Server::start(std::move(options));
    ASSERT_TRUE(started) << started.error().to_string();
    server_ = std::move(*started);
    live_origin_ = "http://" + server_->endpoints().front();
    // Created only now because it needs the live port. The dead origin comes first, so the
    // registrations below succeed only by failing over.
    api_.emplace(api_client({"http://127.0.0.1:" + std::to_string(closed_port()), live_origin_}));

    controller_ = register_new("Helpdesk");
    target_ = register_new("Kitchen PC");
    // Pairing takes both devices in this order: the target creates the code, then the controller
    // claims it.
    auto code = run(api::create_pairing_code(*api_, target_));
    ASSERT_TRUE(code) << code.error().to_string();
    auto claimed = run(api::claim_pairing_code(*api_, controller_, code->code));
    ASSERT_TRUE(claimed) << claimed.error().to_string();
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, and the server may not exist
    // then.
    if (server_) server_->stop();
  }

  store::DeviceRecord register_new(const std::string& name) {
    return qx_remote_test::register_new_device(*api_, name);
  }

  // Declared before the server, so the directory is removed only after the server that uses it is
  // gone.
  qx_remote_test::TemporaryDirectory data_dir_;
  std::unique_ptr<qx_remote_control_plane::Server> server_;
  std::string live_origin_;
  std::optional<api::ApiClient> api_;
  store::DeviceRecord controller_;
  store::DeviceRecord target_;
};

// Keeps the connection together with its keys, so the socket stays open after the handshake. The
// optionals give the type an empty default state.
struct OpenedEnd {
  std::optional<SessionConnection> connection;
  std::optional<KeyedSession> keyed;
};

// The ticket and session id are owned by the coroutine frame, while the client is a reference and
// must outlive the call. Whichever step fails first decides the error, and no handshake is tried
// without a connection.
asio::awaitable<Result<OpenedEnd>> open_end(const api::ApiClient& api, std::string ticket,
                                            std::string session_id, HandshakeEnd end) {
  auto connection = co_await SessionConnection::connect(api, std::move(ticket));
  if (!connection) co_return std::unexpected(connection.error());
  auto keyed = co_await run_session_handshake(*connection, std::move(session_id), end);
  if (!keyed) co_return std::unexpected(keyed.error());
  co_return OpenedEnd{std::move(*connection), std::move(*keyed)};
}

TEST_F(ControlPlaneSessionTest, BothEndsOpenAnAcceptedSessionWithIdenticalKeys) {
  // The registration calls failed over to the second origin; sockets follow it.
  EXPECT_EQ(websocket_url(*api_, session_socket_path),
            "ws://" + live_origin_.substr(std::string("http://").size()) + "/v1/ws/session");

  // Opened before the session is requested and accepted, so the controller is already listening
  // when the acceptance is announced.
  auto presence = run(PresenceSocket::open(*api_, controller_));
  ASSERT_TRUE(presence) << presence.error().to_string();
  auto requested = run(api::request_session(*api_, controller_, *target_.device_id, false));
  ASSERT_TRUE(requested) << requested.error().to_string();
  // The reply carries the target's ticket only. The controller gets its own from the presence
  // event below.
  auto accepted = run(api::accept_session(*api_, target_, requested->session_id, false));
  ASSERT_TRUE(accepted) << accepted.error().to_string();

  auto event = run(presence->next_event());
  ASSERT_TRUE(event) << event.error().to_string();
  ASSERT_EQ(event->type, "session.accepted");
  ASSERT_EQ(event->members.at("session_id"), requested->session_id);
  const std::string controller_ticket = event->members.at("ticket").get<std::string>();

  ::testing::internal::CaptureStdout();
  // The two ends must run together, because each handshake needs the other end's messages; one
  // after the other, the first would be left waiting.
  auto [target_end, controller_end] =
      run(open_end(*api_, accepted->ticket, requested->session_id, HandshakeEnd::Target) &&
          open_end(*api_, controller_ticket, requested->session_id, HandshakeEnd::Controller));
  // Capturing ends before the assertions, so an early return cannot leave standard output
  // redirected and swallow the failure text.
  const std::string target_output = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(target_end) << target_end.error().to_string();
  ASSERT_TRUE(controller_end) << controller_end.error().to_string();

  // The in-process control plane logs to the same standard output.
  EXPECT_THAT(target_output, ::testing::HasSubstr("controller_client_version=0.5.10\n"));
  EXPECT_EQ(controller_end->keyed->peer_client_version, "0.5.10");
  EXPECT_EQ(controller_end->keyed->peer_screen_profile, "adaptive-1920-v1");

  // A single rgba8 pixel: 1 x 1 x 4 bytes.
  const std::vector<std::uint8_t> pixels = {10, 20, 30, 255};
  // Encrypted with the target's cipher and opened with the controller's, which works only if both
  // ends derived the same frame key.
  auto frame = target_end->keyed->ciphers.frame.encrypt_frame({"rgba8", 1, 1, 0, 1, false}, pixels);
  ASSERT_TRUE(frame);
  auto opened = controller_end->keyed->ciphers.frame.decrypt(*frame);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, pixels);

  // The socket stays open for the rest of the session: the relay carries the controller's stop.
  const json stop = {{"type", "stop"}, {"seq", 9007199254740991ull}, {"payload", json::object()}};
  // Goes out on the connection that carried the handshake, which shows that run_session_handshake
  // leaves it usable for the session.
  ASSERT_TRUE(run(controller_end->connection->send(stop)));
  auto received = run(target_end->connection->next());
  ASSERT_TRUE(received) << received.error().to_string();
  EXPECT_EQ((*received)["type"], "stop");
}

TEST_F(ControlPlaneSessionTest, ControlPlaneRefusesAnUnknownTicket) {
  // SetUp has already used the live origin successfully, so the failure here comes from the ticket
  // and not from an unreachable server.
  auto connection = run(SessionConnection::connect(*api_, "not-a-ticket"));
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message(), "session ticket was not accepted");
}

}  // namespace
}  // namespace qx_remote_client_core::websocket
