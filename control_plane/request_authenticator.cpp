#include "control_plane/request_authenticator.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "control_plane/device_store.hpp"
#include "control_plane/validation.hpp"
#include "protocol/device_key.hpp"
#include "protocol/signing.hpp"

namespace qx_remote_control_plane {

namespace {
std::unexpected<AuthenticationFailure> refused(std::string reason) {
  return std::unexpected(AuthenticationFailure{std::move(reason)});
}
}  // namespace

std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  // Only the canonical digits: the signing text holds the number in decimal, so a sign or a leading
  // zero would make the signed text differ from what was sent.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool timestamp_in_window(std::int64_t timestamp, std::int64_t now) {
  return timestamp >= now - kSignatureWindowSeconds && timestamp <= now + kSignatureWindowSeconds;
}

std::expected<std::string, AuthenticationFailure> authenticate_call(SqlConnection& db, const SignedCall& call,
                                                                    std::int64_t now) {
  const SignatureHeaders& headers = call.headers;
  if (headers.device_id.empty() || headers.timestamp.empty() || headers.nonce.empty() ||
      headers.signature.empty()) {
    return refused("missing signature headers");
  }
  if (!is_device_id(headers.device_id)) return refused("malformed device id");
  if (!is_nonce(headers.nonce)) return refused("malformed nonce");
  const auto timestamp = parse_timestamp(headers.timestamp);
  if (!timestamp) return refused("malformed timestamp");
  if (!timestamp_in_window(*timestamp, now)) return refused("timestamp outside the window");

  auto device = find_device(db, headers.device_id);
  if (!device) return std::unexpected(AuthenticationFailure{device.error().to_string(), true});
  if (!*device) return refused("unknown device");
  // Read from the store on every call: a revocation by the operator counts at once on every
  // instance, whichever store they share.
  if ((*device)->revoked_at) return refused("device revoked");

  const auto text = qx_remote_protocol::request_signing_bytes(
      call.method, call.path, static_cast<std::uint64_t>(*timestamp), headers.nonce, call.body);
  if (!text) return refused("body cannot be canonicalized");
  if (!qx_remote_protocol::verify_signature_base64url((*device)->public_key, *text, headers.signature)) {
    return refused("signature does not verify");
  }
  // Only a verified request may spend a nonce, so nobody can burn another device's nonces.
  auto fresh = use_nonce(db, headers.device_id, headers.nonce, now + 2 * kSignatureWindowSeconds);
  if (!fresh) return std::unexpected(AuthenticationFailure{fresh.error().to_string(), true});
  if (!*fresh) return refused("nonce replayed");
  return headers.device_id;
}

}  // namespace qx_remote_control_plane
