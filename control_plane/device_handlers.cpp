/*
 * Answers the API calls by which a device registers, reports that it is alive, states its
 * capabilities and accepts legal terms. Registration takes the raw body and not an authenticated
 * Call, so it checks the proof itself: shape first, then timestamp, signature and nonce, and the
 * store last. The other handlers take the caller from call.device_id and write to that device's
 * row. Malformed input gets a 400, a failed proof a 401, a revoked key a 403 and a store error a
 * 500.
 */
#include "control_plane/device_store.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/request_authenticator.hpp"
#include "control_plane/request_log.hpp"
#include "control_plane/router.hpp"
#include "control_plane/validation.hpp"
#include "protocol/base64.hpp"
#include "protocol/device_key.hpp"
#include "protocol/ed25519_public_key.hpp"
#include "protocol/signing.hpp"

namespace qx_remote_control_plane {

namespace {

constexpr std::string_view kRemoteInputCapability = "remote_input";
constexpr std::size_t kMaxCapabilities = 32;

// Null when the member is absent or not a string. The pointer aims into body and is valid while
// body lives unchanged.
const std::string* string_member(const nlohmann::json& body, const char* name) {
  const auto found = body.find(name);
  return found != body.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The callers' different reasons go to note_authentication_refusal; the answer has the same 401
// text for all of them.
std::unexpected<ApiError> registration_refused(ServiceContext& context, const char* reason) {
  note_authentication_refusal(context, "/v1/devices/register", reason);
  return refuse(401, "authentication failed");
}

}  // namespace

std::unexpected<ApiError> internal_failure(const Error& error) {
  log_error("control_plane_internal_error", error.to_string());
  return refuse(500, "internal error");
}

HandlerResult register_device_handler(ServiceContext& context, SqlConnection& db, const nlohmann::json& body,
                                      std::int64_t now) {
  if (!body.is_object()) return refuse(400, "request body is invalid");
  const std::string* public_key = string_member(body, "public_key");
  const std::string* display_name = string_member(body, "display_name");
  const std::string* platform = string_member(body, "platform");
  const std::string* legal_version = string_member(body, "legal_version");
  const std::string* nonce = string_member(body, "nonce");
  const std::string* signature = string_member(body, "signature");
  const auto timestamp = body.find("timestamp");
  if (!public_key || !display_name || !platform || !legal_version || !nonce || !signature ||
      timestamp == body.end() || !timestamp->is_number_unsigned()) {
    return refuse(400, "request body is invalid");
  }
  const auto key_bytes = qx_remote_protocol::base64url_decode(*public_key);
  if (!key_bytes || !qx_remote_protocol::is_usable_ed25519_public_key(*key_bytes)) {
    return refuse(400, "public key is invalid");
  }
  const auto name = clean_name(*display_name);
  if (!name) return refuse(400, "display name is invalid");
  if (*platform != "linux" && *platform != "windows" && *platform != "macos") {
    return refuse(400, "platform is not supported");
  }
  const auto version = clean_name(*legal_version);
  if (!version) return refuse(400, "legal version is invalid");
  if (!is_nonce(*nonce)) return refuse(400, "request body is invalid");

  const auto signed_at = timestamp->get<std::uint64_t>();
  // The upper bound comes first: a value above INT64_MAX, such as 2^63, would turn negative in the
  // cast.
  if (signed_at > static_cast<std::uint64_t>(INT64_MAX) ||
      !timestamp_in_window(static_cast<std::int64_t>(signed_at), now)) {
    return registration_refused(context, "timestamp outside the window");
  }
  // A signature cannot cover itself, so the text is built from a copy without that member; other
  // members, even unknown ones, stay in the copy.
  nlohmann::json unsigned_body = body;
  unsigned_body.erase("signature");
  const auto text = qx_remote_protocol::registration_signing_bytes(signed_at, *nonce, unsigned_body);
  if (!text) return refuse(400, "request body is invalid");
  if (!qx_remote_protocol::verify_signature_base64url(*public_key, *text, *signature)) {
    return registration_refused(context, "signature does not verify");
  }
  // Spent after the signature has verified, so a forged request cannot use up a nonce. A new
  // device has no id yet, hence the key as signer. If the window spans W seconds either way, a
  // request stamped W ahead stays acceptable for 2W, and the nonce is held that long.
  auto fresh = use_nonce(db, "key:" + *public_key, *nonce, now + 2 * kSignatureWindowSeconds);
  if (!fresh) return internal_failure(fresh.error());
  if (!*fresh) return registration_refused(context, "nonce replayed");

  auto device = register_device(db, NewDevice{*public_key, *name, *platform, *version}, now);
  if (!device) return internal_failure(device.error());
  // A lost or stolen device must not come back by registering its key again.
  if (device->revoked) return refuse(403, "device is revoked");
  return nlohmann::json{{"device_id", device->public_id}};
}

HandlerResult heartbeat(ServiceContext&, SqlConnection& db, const Call& call) {
  // An empty version leaves the stored one as it was.
  const std::string version = client_version(call.user_agent);
  if (auto seen = record_seen(db, call.device_id, call.now, version); !seen) {
    return internal_failure(seen.error());
  }
  return nlohmann::json{{"ok", true}};
}

HandlerResult record_capabilities(ServiceContext&, SqlConnection& db, const Call& call) {
  const auto list = call.body.find("capabilities");  // nothing found in a body that is not an object
  if (list == call.body.end() || !list->is_array() || list->size() > kMaxCapabilities)
    return refuse(400, "capabilities are invalid");
  // Starts false, so a list without the word, even an empty one, clears a capability reported
  // earlier.
  bool remote_input = false;
  // Words this control plane does not know are ignored: a newer device may know more.
  for (const auto& word : *list) {
    if (!word.is_string()) return refuse(400, "capabilities are invalid");
    remote_input = remote_input || word.get_ref<const std::string&>() == kRemoteInputCapability;
  }
  if (auto stored = record_remote_input(db, call.device_id, remote_input); !stored)
    return internal_failure(stored.error());
  // The answer names what was stored, not what was sent: ["remote_input", "x"] comes back as
  // ["remote_input"].
  return nlohmann::json{{"capabilities", capability_list(remote_input)}};
}

nlohmann::json capability_list(bool remote_input) {
  nlohmann::json list = nlohmann::json::array();
  if (remote_input) list.push_back(kRemoteInputCapability);
  return list;
}

HandlerResult accept_legal(ServiceContext&, SqlConnection& db, const Call& call) {
  // A body that is not an object, a missing member and a text that clean_name refuses all end in
  // the same 400.
  const std::string* version = call.body.is_object() ? string_member(call.body, "legal_version") : nullptr;
  const auto cleaned = version ? clean_name(*version) : std::nullopt;
  if (!cleaned) return refuse(400, "legal version is invalid");
  if (auto stored = record_legal_acceptance(db, call.device_id, *cleaned); !stored) {
    return internal_failure(stored.error());
  }
  return nlohmann::json{{"legal_version", *cleaned}};
}

}  // namespace qx_remote_control_plane
