/*
 * Builds the JSON for the calls a device makes about itself and awaits ApiClient to send it.
 * Registration signs its own object with the device key and goes out through send_json, since no
 * device id exists yet. The other calls pass a stored record to signed_json and let ignore_answer
 * reduce the reply to a status.
 */
#include "client_core/api/answer.hpp"
#include "client_core/api/json_members.hpp"
#include "client_core/api/operations.hpp"
#include "protocol/canonical_json.hpp"
#include "protocol/hashing.hpp"
#include "protocol/signing.hpp"

namespace qx_remote_client_core::api {

Call<std::string> register_device(const ApiClient& api, const qx_remote_protocol::DeviceKey& key,
                                  std::string display_name) {
  // The timestamp and nonce stay in locals because the signed object and
  // registration_signing_bytes must use the same two values.
  const std::uint64_t timestamp = qx_remote_protocol::unix_timestamp();
  const std::string nonce = qx_remote_protocol::random_nonce();
  nlohmann::json registration{
      {"public_key", key.public_base64url()},
      {"display_name", std::move(display_name)},
      {"platform", "linux"},
      {"legal_version", store::current_legal_version},
      {"timestamp", timestamp},
      {"nonce", nonce},
  };
  // The signature covers the object without itself and then joins it.
  const auto signing_bytes = qx_remote_protocol::registration_signing_bytes(timestamp, nonce, registration);
  if (!signing_bytes) co_return std::unexpected(signing_bytes.error().to_error());
  registration["signature"] = key.sign_base64url(*signing_bytes);
  // Serialised only after the signature has joined the object, so the body carries it. Any later
  // change to registration would not reach the request.
  const auto body = qx_remote_protocol::canonical_json(registration);
  if (!body) co_return std::unexpected(body.error().to_error());

  // The lambda borrows body from this coroutine's frame, which outlives the awaited call. Whatever
  // base URL it is given, it yields the same signed bytes with the same nonce.
  const auto answer = co_await api.send_json([&](std::string_view base_url) {
    return HttpRequest{"POST", std::string(base_url) + "/v1/devices/register", {}, *body};
  });
  if (!answer) co_return std::unexpected(answer.error());
  const std::string* device_id = json_members::optional_text(*answer, "device_id");
  if (device_id == nullptr) co_return qx_remote_protocol::fail("registration response has no device_id");
  co_return *device_id;
}

StatusCall heartbeat(const ApiClient& api, const store::DeviceRecord& record) {
  co_return ignore_answer(co_await api.signed_json(record, "POST", "/v1/devices/heartbeat", nullptr));
}

StatusCall accept_legal(const ApiClient& api, const store::DeviceRecord& record) {
  nlohmann::json body{{"legal_version", store::current_legal_version}};
  co_return ignore_answer(
      co_await api.signed_json(record, "POST", "/v1/devices/legal-acceptance", std::move(body)));
}

StatusCall announce_capabilities(const ApiClient& api, const store::DeviceRecord& record, bool remote_input) {
  // Starts as an explicit array so that a device without remote input still sends {"capabilities":
  // []} and not null.
  nlohmann::json capabilities = nlohmann::json::array();
  if (remote_input) capabilities.push_back(remote_input_capability);
  nlohmann::json body{{"capabilities", std::move(capabilities)}};
  co_return ignore_answer(
      co_await api.signed_json(record, "POST", "/v1/devices/capabilities", std::move(body)));
}

}  // namespace qx_remote_client_core::api
