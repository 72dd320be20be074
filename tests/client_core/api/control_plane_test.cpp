/*
 * Checks the client's API operations from end to end, so request format, signatures, server state
 * and error texts have to fit together. SetUp registers the devices once the server runs; the
 * tests then run client coroutines to completion one at a time and compare what one device did
 * with what the other one sees. Tests that need an address-book entry or a session call pair()
 * first, because a session request to an unpaired device is refused. The last test adds an HTTPS
 * server inside the test process to watch the client move between origins.
 */
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_core/api/operations.hpp"
#include "control_plane/server.hpp"
#include "protocol/hashing.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/spawned_process.hpp"

namespace qx_remote_client_core::api {
namespace {

using qx_remote_test::run_awaitable;
using testing::HasSubstr;
using testing::StartsWith;

// Our control plane (the real executable) on a free loopback port, a client talking to it and two
// registered devices: a controller and a target.
class ControlPlaneTest : public testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so a failed start is reported once
  // with its own reason.
  void SetUp() override {
    ASSERT_TRUE(control_plane_.failure().empty()) << control_plane_.failure();
    client_ = qx_remote_test::client_for({control_plane_.origin()});
    controller_ = register_new("Helpdesk");
    target_ = register_new("Kitchen PC");
  }

  store::DeviceRecord register_new(const std::string& name) {
    return qx_remote_test::register_new_device(*client_, name);
  }

  // Pairs the controller with the target through a code; returns the target's id as claimed.
  std::string pair() {
    auto code = run_awaitable(create_pairing_code(*client_, target_));
    EXPECT_TRUE(code) << code.error().to_string();
    // EXPECT lets the function go on after a failure, so this return is what keeps an error result
    // from being dereferenced below.
    if (!code) return {};
    EXPECT_EQ(code->code.size(), 8u);
    auto claimed = run_awaitable(claim_pairing_code(*client_, controller_, code->code));
    EXPECT_TRUE(claimed) << claimed.error().to_string();
    // Two layers can be empty: the request may fail, or it may succeed with an answer that names
    // no target. Both give an empty string.
    return claimed && *claimed ? **claimed : std::string();
  }

  // Static because it runs while the members are still being initialised. The temporary stream is
  // destroyed at the end of its statement, which closes the file, so the secret is written before
  // the server process is given the path.
  static qx_remote_test::ControlPlaneProcess::Options with_turn(const std::filesystem::path& directory) {
    const auto secret_file = directory / "turn.secret";
    std::ofstream(secret_file) << qx_remote_protocol::random_nonce();
    return {{"--turn-url", "turn:127.0.0.1:3478", "--turn-secret-file", secret_file.string()}, {}};
  }

  // Must stay above control_plane_, whose initialiser writes into this directory. Members are
  // destroyed in reverse order, so the directory also outlives the process object.
  qx_remote_test::TemporaryDirectory turn_dir_;
  // GoogleTest builds a new fixture for each test, so each one gets its own process; the exact
  // counts in the tests rely on that.
  qx_remote_test::ControlPlaneProcess control_plane_{with_turn(turn_dir_.path())};
  std::optional<ApiClient> client_;
  store::DeviceRecord controller_;
  store::DeviceRecord target_;
};

TEST_F(ControlPlaneTest, RegisteredDeviceSendsHeartbeatAndAcceptsTheLegalTerms) {
  EXPECT_TRUE(run_awaitable(heartbeat(*client_, target_)));
  EXPECT_TRUE(run_awaitable(accept_legal(*client_, target_)));
}

TEST_F(ControlPlaneTest, PairedDeviceAppearsInTheAddressBookAndMovesIntoAFolder) {
  const std::string target_id = pair();
  EXPECT_EQ(target_id, *target_.device_id);

  ASSERT_TRUE(run_awaitable(create_address_book_group(*client_, controller_, "Family", std::nullopt)));
  auto book = run_awaitable(address_book(*client_, controller_));
  ASSERT_TRUE(book) << book.error().to_string();
  ASSERT_EQ(book->groups.size(), 1u);
  EXPECT_EQ(book->groups[0].name, "Family");
  EXPECT_EQ(book->groups[0].parent_group_id, std::nullopt);
  ASSERT_EQ(book->devices.size(), 1u);
  EXPECT_EQ(book->devices[0].public_id, target_id);
  EXPECT_EQ(book->devices[0].display_name, "Kitchen PC");
  EXPECT_EQ(book->devices[0].platform, "linux");

  ASSERT_TRUE(run_awaitable(
      move_address_book_device(*client_, controller_, target_id, "Mum's PC", book->groups[0].id)));
  auto moved = run_awaitable(address_book(*client_, controller_));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->devices[0].alias, "Mum's PC");
  EXPECT_EQ(moved->devices[0].group_id, book->groups[0].id);

  // A nullopt clears the stored value instead of leaving it as it was: the alias goes from "Mum's
  // PC" back to none and the device leaves the folder.
  ASSERT_TRUE(
      run_awaitable(move_address_book_device(*client_, controller_, target_id, std::nullopt, std::nullopt)));
  auto back = run_awaitable(address_book(*client_, controller_));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->devices[0].alias, std::nullopt);
  EXPECT_EQ(back->devices[0].group_id, std::nullopt);
}

TEST_F(ControlPlaneTest, SessionIsRequestedSeenPendingAcceptedReportedAndEnded) {
  const std::string target_id = pair();
  auto requested = run_awaitable(request_session(*client_, controller_, target_id, false));
  ASSERT_TRUE(requested) << requested.error().to_string();
  // Checks that the optional lifetime is present, not what its value is.
  EXPECT_TRUE(requested->expires_in_seconds);

  auto pending = run_awaitable(pending_sessions(*client_, target_));
  ASSERT_TRUE(pending) << pending.error().to_string();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].session_id, requested->session_id);
  EXPECT_EQ((*pending)[0].controller_device_id, *controller_.device_id);
  EXPECT_EQ((*pending)[0].controller_display_name, "Helpdesk");
  EXPECT_EQ((*pending)[0].requested_permissions, screen_view_permissions());

  auto accepted = run_awaitable(accept_session(*client_, target_, requested->session_id, false));
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  EXPECT_EQ(accepted->session_id, requested->session_id);
  EXPECT_FALSE(accepted->ticket.empty());
  EXPECT_EQ(accepted->granted_permissions, screen_view_permissions());
  // The same URL that with_turn() put on the server's command line, followed here from the process
  // arguments to the accepted session.
  EXPECT_EQ(accepted->turn.urls, (std::vector<std::string>{"turn:127.0.0.1:3478"}));

  // nlohmann::json turns a list of pairs that start with a string into an object, and nullptr into
  // JSON null, so members without a value are sent as null rather than left out.
  const nlohmann::json report{
      {"transport", "encrypted_websocket_relay"}, {"route", "relay"},    {"local_candidate_type", nullptr},
      {"remote_candidate_type", nullptr},         {"protocol", nullptr}, {"rtt_ms", nullptr}};
  EXPECT_TRUE(run_awaitable(report_connectivity(*client_, target_, requested->session_id, report)));
  EXPECT_TRUE(run_awaitable(end_session(*client_, controller_, requested->session_id)));
  auto after = run_awaitable(pending_sessions(*client_, target_));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST_F(ControlPlaneTest, RejectedSessionCannotBeAcceptedAfterwards) {
  const std::string target_id = pair();
  auto requested = run_awaitable(request_session(*client_, controller_, target_id, true));
  ASSERT_TRUE(requested);
  auto pending = run_awaitable(pending_sessions(*client_, target_));
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].requested_permissions, (std::vector<std::string>{"screen_view", "remote_input"}));

  ASSERT_TRUE(run_awaitable(reject_session(*client_, target_, requested->session_id)));
  auto late = run_awaitable(accept_session(*client_, target_, requested->session_id, false));
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error().to_string(), StartsWith("control plane returned 409 Conflict: "));
}

TEST_F(ControlPlaneTest, ServerRefusalsArriveAsStatusErrors) {
  // A device the control plane does not know.
  store::DeviceRecord stranger = controller_;
  // The copy keeps the controller's device id and only the secret changes, so the request names a
  // registered device but is signed with a key that does not belong to it.
  stranger.secret = qx_remote_protocol::DeviceKey::generate().secret();
  auto refused = run_awaitable(heartbeat(*client_, stranger));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().to_string(), StartsWith("control plane returned 401 Unauthorized: "));

  // A session to a device that was never paired.
  auto unpaired = run_awaitable(request_session(*client_, controller_, *target_.device_id, false));
  ASSERT_FALSE(unpaired);
  EXPECT_THAT(unpaired.error().to_string(), StartsWith("control plane returned 404 Not Found: "));

  // A hostile-looking session id stays inside its path segment and is simply unknown.
  auto unknown = run_awaitable(end_session(*client_, controller_, "../../devices/heartbeat"));
  // The expected prefix ends after the digit 4, so a status from 400 to 499 passes; the test fixes
  // the refusal, not its exact code.
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().to_string(), StartsWith("control plane returned 4"));

  auto wrong_code = run_awaitable(claim_pairing_code(*client_, controller_, "00000000"));
  ASSERT_FALSE(wrong_code);
  EXPECT_THAT(wrong_code.error().to_string(), StartsWith("control plane returned 4"));
}

TEST_F(ControlPlaneTest, AnOriginWhoseCertificateIsNotAPublicRootIsPassedOverLikeAnUnreachableOne) {
  // The primary (our server in this process) serves HTTPS with a self-signed certificate for
  // localhost: the handshake fails
  // because only the compiled-in public roots are trusted, and the plain loopback secondary answers.
  qx_remote_test::TemporaryDirectory tls_dir;
  const std::string certificate = (tls_dir.path() / "cert.pem").string();
  const std::string key = (tls_dir.path() / "key.pem").string();
  const auto generated = qx_remote_test::run_to_completion(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
       "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
      {{"PATH", qx_remote_test::inherited_path()}});
  ASSERT_EQ(generated.status, 0) << generated.err;
  qx_remote_control_plane::ServerOptions options;
  options.listen = {"127.0.0.1:0"};
  options.data_dir = tls_dir.path();
  options.tls_certificate = certificate;
  options.tls_key = key;
  options.turn.secret = qx_remote_protocol::random_nonce();
  auto https_server = qx_remote_control_plane::Server::start(std::move(options));
  ASSERT_TRUE(https_server) << https_server.error().to_string();

  qx_remote_test::ScopedEnvironment no_proxy;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    no_proxy.unset(name);
  const std::string port = (*https_server)->endpoints().front().substr(std::string("127.0.0.1:").size());
  const ApiClient client = qx_remote_test::client_for({"https://localhost:" + port, control_plane_.origin()});
  auto answered = run_awaitable(heartbeat(client, target_));
  EXPECT_TRUE(answered) << answered.error().to_string();
  // The origin that answered moves to the front: index 1 is the plain loopback server, and index
  // 0, the HTTPS one, stays in the list behind it.
  EXPECT_EQ(client.endpoint_order(), (std::vector<std::size_t>{1, 0}));

  // Alone, the HTTPS origin shows why it was passed over.
  const ApiClient https_only = qx_remote_test::client_for({"https://localhost:" + port});
  auto refused = run_awaitable(heartbeat(https_only, target_));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().to_string(), HasSubstr("certificate"));
  (*https_server)->stop();
}

}  // namespace
}  // namespace qx_remote_client_core::api
