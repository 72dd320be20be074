#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "control_plane/api_types.hpp"
#include "control_plane/sql_connection.hpp"

namespace qx_remote_control_plane {

// How far a signed timestamp may be from the server clock, and so how long a nonce is remembered.
inline constexpr std::int64_t kSignatureWindowSeconds = 300;

struct SignedCall {
  std::string_view method;
  std::string_view path;
  const SignatureHeaders& headers;
  const nlohmann::json& body;
};

// Why a call was refused: `reason` goes to the log only; the caller always gets one generic answer.
struct AuthenticationFailure {
  std::string reason;
  bool internal = false;  // the store failed, not the caller
};

// Verifies a signed call (device known and not revoked, timestamp in the window, signature over the request
// signing text, nonce not used before) and returns the caller's device id.
std::expected<std::string, AuthenticationFailure> authenticate_call(SqlConnection& db, const SignedCall& call,
                                                                    std::int64_t now);

// Reads a Unix timestamp written as canonical decimal digits (no sign, no leading zero); nothing
// for anything else.
std::optional<std::int64_t> parse_timestamp(std::string_view text);

// True when `timestamp` lies within the signature window around `now`.
bool timestamp_in_window(std::int64_t timestamp, std::int64_t now);

}  // namespace qx_remote_control_plane
