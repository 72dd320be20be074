/*
 * Checks the TURN credential issuer with fixed inputs: full settings must give exactly known
 * members, and default settings must keep the reply's shape with an empty URL list.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "control_plane/turn_credential_issuer.hpp"

namespace qx_remote_control_plane {
namespace {

TEST(TurnCredentialIssuer, IssuesTimeLimitedRestCredentials) {
  const TurnCredentialIssuer issuer(
      TurnSettings{{"turn:127.0.0.1:3478?transport=udp"}, "qx-secret", "example.test", 3600});
  // Issued 3600 seconds before 1800000000 with a lifetime of 3600, so the expiry is exactly
  // 1800000000, both in the username and in expires_at.
  const nlohmann::json credential = issuer.issue("ABC-123-456D", 1800000000 - 3600);
  EXPECT_EQ(credential["username"], "1800000000:ABC-123-456D");
  // base64(HMAC-SHA1("qx-secret", username)), computed independently with openssl dgst.
  EXPECT_EQ(credential["credential"], "+EhtBzsyBdS/PeYu/FCORnlRTHQ=");
  EXPECT_EQ(credential["expires_at"], "2027-01-15T08:00:00Z");
  EXPECT_EQ(credential["realm"], "example.test");
  EXPECT_EQ(credential["urls"], nlohmann::json{"turn:127.0.0.1:3478?transport=udp"});
  // Searches the whole serialized reply, so the secret may not appear in any member.
  EXPECT_EQ(credential.dump().find("qx-secret"), std::string::npos);
}

TEST(TurnCredentialIssuer, WithoutATurnServerHandsOutAnEmptyUrlList) {
  const TurnCredentialIssuer issuer(TurnSettings{});
  const nlohmann::json credential = issuer.issue("ABC-123-456D", 1800000000);
  EXPECT_TRUE(credential["urls"].is_array());
  EXPECT_TRUE(credential["urls"].empty());
  for (const char* member : {"username", "credential", "realm", "expires_at"}) {
    EXPECT_TRUE(credential[member].is_string()) << member;
  }
}

}  // namespace
}  // namespace qx_remote_control_plane
