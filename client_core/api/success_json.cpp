/*
 * Sorts an HTTP response into parsed JSON or one error, testing in turn for a failed body read, a
 * status outside 200 to 299 and a body that does not parse.
 */
#include <boost/beast/http/status.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/api/lossy_utf8.hpp"
#include "protocol/strict_json.hpp"

namespace qx_remote_client_core::api {

namespace http = boost::beast::http;

namespace {

// "403 Forbidden": the code with its standard reason phrase, never the server's own wording.
std::string status_text(unsigned code) {
  std::string text = std::to_string(code);
  // Codes unknown to Beast stay bare numbers: 404 becomes "404 Not Found", 799 stays "799".
  const http::status status = http::int_to_status(code);
  if (status != http::status::unknown) {
    text += ' ';
    text += http::obsolete_reason(status);
  }
  return text;
}

}  // namespace

qx_remote_protocol::Result<nlohmann::json> success_json(const HttpResponse& response) {
  // Comes before the status test, so a body that broke off is reported as such even under status
  // 200.
  if (response.read_error) return std::unexpected(*response.read_error);
  if (response.status < 200 || response.status > 299) {
    return qx_remote_protocol::fail("control plane returned " + status_text(response.status) + ": " +
                                    lossy_utf8(response.body));
  }
  auto value = qx_remote_protocol::parse_json_bounded(response.body);
  if (!value)
    return qx_remote_protocol::fail("invalid control-plane JSON response", std::move(value.error()));
  return value;
}

}  // namespace qx_remote_client_core::api
