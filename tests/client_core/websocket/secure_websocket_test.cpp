/*
 * Opens session sockets over TLS and checks which server certificates the client accepts. The
 * suite shares one test authority whose server certificate names localhost, and the tests vary
 * either the trusted roots or the host name in the origin. Where the handshake is refused, the
 * tests also look at what the server recorded: the ticket travels in the upgrade request, which
 * comes after the handshake, so none may have arrived.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_core/websocket/session_connection.hpp"
#include "tests/client_core/websocket/scripted_websocket_server.hpp"
#include "tests/client_core/websocket/test_certificate_authority.hpp"
#include "tests/client_core/websocket/websocket_test_runtime.hpp"

namespace qx_remote_client_core::websocket {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qx_remote_test::ScriptedWebSocketServer;
using ::testing::HasSubstr;

class SecureWebSocketTest : public qx_remote_test::WebSocketTestRuntime {
 protected:
  // Made once before the first test and deleted after the last, so the tests must treat the
  // authority as read-only.
  static void SetUpTestSuite() {
    authority_ = new qx_remote_test::TestCertificateAuthority(
        qx_remote_test::make_test_certificate_authority("DNS:localhost"));
  }
  static void TearDownTestSuite() { delete authority_; }

  // The server holds a mutex and can be neither copied nor moved. Returning it this way builds it
  // directly in the caller's variable, so the `this` its thread captured stays valid.
  static ScriptedWebSocketServer tls_server() {
    return ScriptedWebSocketServer({ScriptedWebSocketServer::send({{"type", "ready"}}),
                                    ScriptedWebSocketServer::send({{"type", "peer.ready"}})},
                                   authority_->server_certificate_pem, authority_->server_key_pem);
  }

  qx_remote_protocol::Result<SessionConnection> connect_trusting_test_authority(const std::string& origin) {
    auto connector = WebSocketConnector::with_additional_authority(authority_->authority_pem);
    EXPECT_TRUE(connector.has_value()) << connector.error().to_string();
    return run(SessionConnection::connect(api_client({origin}), "ticket", *connector));
  }

  static qx_remote_test::TestCertificateAuthority* authority_;
};

qx_remote_test::TestCertificateAuthority* SecureWebSocketTest::authority_ = nullptr;

TEST_F(SecureWebSocketTest, OpensWssWithServerNameIndicationWhenTheAuthorityIsTrusted) {
  auto server = tls_server();
  // The origin has to say localhost, both to match the certificate and because server name
  // indication carries host names, not IP addresses.
  auto connection = connect_trusting_test_authority(server.origin("localhost"));
  ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
  auto message = run(connection->next());
  ASSERT_TRUE(message.has_value()) << message.error().to_string();
  // connect() has already consumed the "ready" frame, so the first next() gives the script's
  // second message.
  EXPECT_EQ((*message)["type"], "peer.ready");
  EXPECT_EQ(server.tls_server_name(), "localhost");
  EXPECT_EQ(server.authorization(), "Bearer ticket");
}

TEST_F(SecureWebSocketTest, ProductionTrustsOnlyTheCompiledInRoots) {
  auto server = tls_server();
  // Without a connector argument, connect() uses its default, which does not know the test
  // authority. The host name is the same as in the accepted case, so trust is the only difference.
  auto connection = run(SessionConnection::connect(api_client({server.origin("localhost")}), "ticket"));
  ASSERT_FALSE(connection.has_value());
  EXPECT_THAT(connection.error().to_string(), HasSubstr("certificate verify failed"));
  // The ticket never left this machine.
  EXPECT_EQ(server.authorization(), std::nullopt);
}

TEST_F(SecureWebSocketTest, CertificateForAnotherHostIsRefused) {
  // The certificate names localhost; 127.0.0.1 is the same machine but not the same name.
  auto server = tls_server();
  // The authority is trusted here, which leaves the name mismatch as the reason for the refusal.
  auto connection = connect_trusting_test_authority(server.origin("127.0.0.1"));
  ASSERT_FALSE(connection.has_value());
  EXPECT_THAT(connection.error().to_string(), HasSubstr("certificate verify failed"));
  EXPECT_EQ(server.authorization(), std::nullopt);
}

}  // namespace
}  // namespace qx_remote_client_core::websocket
