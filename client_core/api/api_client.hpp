#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/api/http_client.hpp"
#include "client_core/store/device_record.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::api {

inline constexpr std::string_view client_user_agent = "qx_remote-client/0.5.10";
inline constexpr std::chrono::milliseconds production_request_timeout{15'000};

// The one door to the control plane: the validated origins, the HTTP client and the index of the
// origin that answered last (sticky failover). Cheap to copy; copies share all three, so a
// response seen through one copy moves every copy to that origin.
class ApiClient {
 public:
  // Produces the complete request for one origin (base URL without trailing slash).
  using RequestBuilder = std::function<HttpRequest(std::string_view base_url)>;

  // The two origins fixed in the build, primary first, with the 15-second request time-out.
  static qx_remote_protocol::Result<ApiClient> production();
  // Any list of origins, tried in this order after start-up.
  static qx_remote_protocol::Result<ApiClient> create(std::span<const std::string> base_urls,
                                                      std::chrono::milliseconds request_timeout);

  const std::vector<std::string>& endpoints() const { return *endpoints_; }
  // Indices in the order the next request tries them: the origin that answered last, then the
  // others ascending.
  std::vector<std::size_t> endpoint_order() const;
  void mark_active(std::size_t index) const;

  // Signs the request with the device key (the four x-qx headers) and sends it through the
  // failover loop; the parsed JSON of a 2xx answer. `body` is signed for every method but sent for
  // every method except GET. Retries on another origin send the very same signature.
  boost::asio::awaitable<qx_remote_protocol::Result<nlohmann::json>> signed_json(
      const store::DeviceRecord& record, std::string method, std::string path, nlohmann::json body) const;

  // The failover loop: any HTTP response ends it (and makes its origin the first one); an
  // unreachable or silent origin passes on to the next; any other failure ends it at once.
  boost::asio::awaitable<qx_remote_protocol::Result<nlohmann::json>> send_json(RequestBuilder build) const;

 private:
  struct ActiveEndpoint {
    mutable std::shared_mutex mutex;
    std::size_t index = 0;
  };

  ApiClient(std::shared_ptr<const std::vector<std::string>> endpoints, HttpClient http)
      : endpoints_(std::move(endpoints)),
        active_(std::make_shared<ActiveEndpoint>()),
        http_(std::move(http)) {}

  std::shared_ptr<const std::vector<std::string>> endpoints_;
  std::shared_ptr<ActiveEndpoint> active_;
  HttpClient http_;
};

// The status and parse rules for one response: the JSON of a 2xx answer; otherwise "control plane
// returned <code> <reason>: <body>" (body as lossy UTF-8, never interpreted).
qx_remote_protocol::Result<nlohmann::json> success_json(const HttpResponse& response);

}  // namespace qx_remote_client_core::api
