/*
 * Derives short-lived TURN logins from a shared secret, so nothing has to be stored per login. The
 * expiry is part of the username and the password is an HMAC over that username, so changing the
 * expiry invalidates the password.
 */
#include "control_plane/turn_credential_issuer.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <nlohmann/json.hpp>

#include "control_plane/rfc3339.hpp"
#include "protocol/base64.hpp"

namespace qx_remote_control_plane {

TurnCredentialIssuer::TurnCredentialIssuer(TurnSettings settings) : settings_(std::move(settings)) {}

TurnCredentialIssuer::~TurnCredentialIssuer() {
  // Overwrites this object's copy of the secret before its memory is released.
  OPENSSL_cleanse(settings_.secret.data(), settings_.secret.size());
}

std::string turn_password(std::string_view secret, std::string_view username) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(username.data()), username.size(), digest.data(), &length);
  // Just the bytes HMAC wrote are encoded: 20 for SHA-1, which gives 28 base64 characters.
  return qx_remote_protocol::base64_encode(std::span<const std::uint8_t>(digest.data(), length));
}

nlohmann::json TurnCredentialIssuer::issue(std::string_view device_id, std::int64_t now) const {
  const std::int64_t expires_at = now + settings_.ttl_seconds;
  nlohmann::json credential{{"realm", settings_.realm},
                            {"urls", settings_.urls},
                            {"expires_at", format_rfc3339(expires_at)},
                            {"username", ""},
                            {"credential", ""}};
  if (settings_.urls.empty() || settings_.secret.empty()) return credential;
  // With now = 1000, a lifetime of 3600 and device ABC-123-456Z this is "4600:ABC-123-456Z".
  const std::string username = std::to_string(expires_at) + ":" + std::string(device_id);
  credential["username"] = username;
  credential["credential"] = turn_password(settings_.secret, username);
  return credential;
}

}  // namespace qx_remote_control_plane
