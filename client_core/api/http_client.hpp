#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::api {

struct HttpRequest {
  std::string method;  // sent as written: "GET", "POST", "PUT", ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // sent as JSON (content type set)
};

struct HttpResponse {
  unsigned status = 0;
  std::string body;
  // Set when the status line arrived but the rest of the answer could not be read (including the
  // total time-out running out while reading).
  std::optional<qx_remote_protocol::Error> read_error;
};

// A request that produced no response at all.
struct HttpFailure {
  qx_remote_protocol::Error error;
  // The origin could not be reached (DNS, TCP, TLS handshake) or did not answer in time; another
  // origin may be tried. Every other failure is final.
  bool origin_unreachable = false;
};

using HttpOutcome = std::expected<HttpResponse, HttpFailure>;

struct HttpSettings {
  std::chrono::milliseconds total_timeout{15'000};
  std::string user_agent;
  bool use_environment_proxy = true;
};

// HTTP(S) over libcurl. Transfers run on one background thread of the client (curl's multi
// interface), so an awaiting coroutine never blocks a runtime thread; the completion is posted back
// to the awaiting coroutine's executor. Copies share the thread and its connection pool; the last
// copy stops the thread and fails whatever is still in flight. Cancelling the awaiting operation
// aborts its transfer.
class HttpClient {
 public:
  static qx_remote_protocol::Result<HttpClient> create(HttpSettings settings);

  boost::asio::awaitable<HttpOutcome> send(HttpRequest request) const;

  class TransferLoop;

 private:
  explicit HttpClient(std::shared_ptr<TransferLoop> loop) : loop_(std::move(loop)) {}

  std::shared_ptr<TransferLoop> loop_;
};

}  // namespace qx_remote_client_core::api
