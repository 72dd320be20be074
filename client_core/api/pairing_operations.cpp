/*
 * Creates and claims pairing codes through signed calls, passing on a failed call's error and then
 * reading the answer leniently. A missing code fails the creation, while other missing members
 * have a fallback or give an empty result.
 */
#include "client_core/api/json_members.hpp"
#include "client_core/api/operations.hpp"

namespace qx_remote_client_core::api {

Call<PairingCode> create_pairing_code(const ApiClient& api, const store::DeviceRecord& record) {
  const auto answer = co_await api.signed_json(record, "POST", "/v1/pairing-codes", nullptr);
  if (!answer) co_return std::unexpected(answer.error());
  const std::string* code = json_members::optional_text(*answer, "code");
  if (code == nullptr) co_return qx_remote_protocol::fail("pairing-code response has no code");
  // A missing, negative or fractional lifetime becomes 300 seconds; an explicit 0 is kept.
  co_return PairingCode{*code, json_members::optional_unsigned(*answer, "expires_in_seconds")
                                   .value_or(default_pairing_code_lifetime_seconds)};
}

Call<std::optional<std::string>> claim_pairing_code(const ApiClient& api, const store::DeviceRecord& record,
                                                    std::string code) {
  nlohmann::json body{{"code", std::move(code)}};
  const auto answer = co_await api.signed_json(record, "POST", "/v1/pairings/claim", std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  const std::string* target = json_members::optional_text(*answer, "target_device_id");
  // The claim has already succeeded here, so an answer without a text id yields an empty optional
  // and not an error.
  co_return target == nullptr ? std::nullopt : std::optional<std::string>(*target);
}

}  // namespace qx_remote_client_core::api
