#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qx_remote_control_plane {

struct TurnSettings {
  std::vector<std::string> urls;
  std::string secret;  // shared with the TURN server; never logged or returned
  std::string realm = "qx_remote";
  std::int64_t ttl_seconds = 3600;
};

// Time-limited TURN credentials that a TURN server holding the same shared secret verifies:
// username "<expiry>:<device id>", credential base64(HMAC-SHA1(secret, username)).
class TurnCredentialIssuer {
 public:
  explicit TurnCredentialIssuer(TurnSettings settings);
  ~TurnCredentialIssuer();
  TurnCredentialIssuer(const TurnCredentialIssuer&) = delete;
  TurnCredentialIssuer& operator=(const TurnCredentialIssuer&) = delete;

  // The TurnCredential record for one device; empty urls and credential when no TURN server is set.
  nlohmann::json issue(std::string_view device_id, std::int64_t now) const;

 private:
  TurnSettings settings_;
};

// base64(HMAC-SHA1(secret, username)): the TURN REST password.
std::string turn_password(std::string_view secret, std::string_view username);

}  // namespace qx_remote_control_plane
