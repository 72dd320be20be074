/*
 * Sends JSON requests to a list of equivalent origins, starting with the one that answered last.
 * signed_json fixes the method, path, body and signature once, then gives send_json a builder that
 * adds only the origin. send_json tries the origins in turn and records the one that responds in
 * state shared by the client's copies, under a reader-writer lock.
 */
#include "client_core/api/api_client.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "client_core/api/validate_base_url.hpp"
#include "protocol/canonical_json.hpp"
#include "protocol/device_key.hpp"
#include "protocol/hashing.hpp"
#include "protocol/signing.hpp"
#include "qx_remote/build_config.hpp"

namespace qx_remote_client_core::api {

namespace asio = boost::asio;
using qx_remote_protocol::Error;
using qx_remote_protocol::Result;

Result<ApiClient> ApiClient::production() {
  const std::array<std::string, 2> origins{qx_remote::build_config::primary_origin,
                                           qx_remote::build_config::secondary_origin};
  return create(origins, production_request_timeout);
}

Result<ApiClient> ApiClient::create(std::span<const std::string> base_urls,
                                    std::chrono::milliseconds request_timeout) {
  auto endpoints = std::make_shared<std::vector<std::string>>();
  // One invalid URL fails the whole creation; it is not skipped in favour of the others.
  for (const std::string& base_url : base_urls) {
    auto validated = validate_base_url(base_url);
    if (!validated) return std::unexpected(std::move(validated.error()));
    endpoints->push_back(std::move(*validated));
  }
  // Later code relies on this check: endpoint_order computes size() - 1, and send_json expects at
  // least one attempt.
  if (endpoints->empty())
    return qx_remote_protocol::fail("qx_remote requires at least one control-plane endpoint");

  // Plain http is only ever loopback development; a proxy there would only get in the way.
  const bool loopback_only = std::ranges::all_of(
      *endpoints, [](const std::string& endpoint) { return endpoint.starts_with("http://"); });
  auto http =
      HttpClient::create(HttpSettings{request_timeout, std::string(client_user_agent), !loopback_only});
  if (!http) return std::unexpected(std::move(http.error()));
  return ApiClient(std::move(endpoints), std::move(*http));
}

// With three origins and index 1 active, the order is 1, 0, 2. The result is a snapshot, so a
// change made by another request does not disturb a loop already running.
std::vector<std::size_t> ApiClient::endpoint_order() const {
  std::size_t first = 0;
  {
    std::shared_lock lock(active_->mutex);
    // mark_active stores any index unchecked, so it is limited to the last origin here.
    first = std::min(active_->index, endpoints_->size() - 1);
  }
  std::vector<std::size_t> order{first};
  for (std::size_t index = 0; index < endpoints_->size(); ++index) {
    if (index != first) order.push_back(index);
  }
  return order;
}

void ApiClient::mark_active(std::size_t index) const {
  std::unique_lock lock(active_->mutex);
  active_->index = index;
}

asio::awaitable<Result<nlohmann::json>> ApiClient::send_json(RequestBuilder build) const {
  std::optional<Error> last_failure;
  for (const std::size_t index : endpoint_order()) {
    // The builder runs afresh for each origin, so it must be callable more than once.
    HttpOutcome outcome = co_await http_.send(build((*endpoints_)[index]));
    if (outcome) {
      mark_active(index);
      co_return success_json(*outcome);
    }
    if (!outcome.error().origin_unreachable) co_return std::unexpected(std::move(outcome.error().error));
    last_failure = std::move(outcome.error().error);
  }
  // Set by now: the list is never empty, and each pass either returns or stores its failure.
  co_return std::unexpected(std::move(*last_failure));
}

asio::awaitable<Result<nlohmann::json>> ApiClient::signed_json(const store::DeviceRecord& record,
                                                               std::string method, std::string path,
                                                               nlohmann::json body) const {
  // Tested first because the headers below dereference the id.
  if (!record.device_id) co_return qx_remote_protocol::fail("device is not registered");
  // Done before signing, so the signed and the sent method agree and "get" also meets the GET test
  // below. Only ASCII letters change, whatever the locale.
  std::ranges::transform(method, method.begin(),
                         [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });

  const std::uint64_t timestamp = qx_remote_protocol::unix_timestamp();
  const std::string nonce = qx_remote_protocol::random_nonce();
  // No origin enters the signed text, which is why one signature serves every origin tried.
  const auto signing_bytes = qx_remote_protocol::request_signing_bytes(method, path, timestamp, nonce, body);
  if (!signing_bytes) co_return std::unexpected(signing_bytes.error().to_error());
  // Cannot fail once the signing text could be built from the same value.
  std::optional<std::string> sent_body;
  if (method != "GET") sent_body = *qx_remote_protocol::canonical_json(body);

  const std::vector<std::pair<std::string, std::string>> headers{
      {"x-qx-device-id", *record.device_id},
      {"x-qx-timestamp", std::to_string(timestamp)},
      {"x-qx-nonce", nonce},
      {"x-qx-signature", record.key().sign_base64url(*signing_bytes)},
  };
  // The lambda refers to locals of this coroutine, which stay alive because the call is awaited
  // here.
  co_return co_await send_json([&](std::string_view base_url) {
    return HttpRequest{method, std::string(base_url) + path, headers, sent_body};
  });
}

}  // namespace qx_remote_client_core::api
