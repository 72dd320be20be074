/*
 * Prepares one libcurl easy handle for a request and turns its final result into a response or a
 * classified failure. prepare stores the request in the transfer and points curl at it,
 * append_body collects the response while the transfer runs, and outcome is called once it has
 * ended. The transfer owns the handle, the header list and the buffers curl writes to, so it must
 * stay alive and in place until then.
 */
#include "client_core/api/curl_transfer.hpp"

#include <algorithm>

#include "client_core/api/built_in_root_certificates.hpp"

namespace qx_remote_client_core::api {

using qx_remote_protocol::Error;
using qx_remote_protocol::Result;

namespace {

// Failures to reach or handshake with an origin, and time-outs before any response: the cases in
// which the next origin is tried.
bool is_unreachable(CURLcode result) {
  // A failure outside this list, such as a receive error on an established connection, does not
  // lead to another origin.
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
      return true;
    default:
      return false;
  }
}

// curl_easy_setopt is variadic and converts nothing, so the value's type must be exactly what the
// option expects. Hence 1L, the casts to long and the typed null pointers at the calls.
template <typename Value>
bool set(CURL* easy, CURLoption option, Value value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

Result<std::unique_ptr<CurlTransfer>> CurlTransfer::prepare(const HttpSettings& settings,
                                                            HttpRequest request) {
  // Owned from the start, so each early return below frees the handle and the headers through the
  // destructor.
  std::unique_ptr<CurlTransfer> transfer(new CurlTransfer());
  // Moved in before any pointer is taken, because curl does not copy the body given by
  // CURLOPT_POSTFIELDS.
  transfer->request_ = std::move(request);
  const HttpRequest& sent = transfer->request_;
  CURL* easy = transfer->easy_ = curl_easy_init();
  if (easy == nullptr) return qx_remote_protocol::fail("cannot create an HTTP request");

  auto add_header = [&](const std::string& line) {
    // A failed append returns null and leaves the old list intact, so headers_ keeps it for the
    // destructor to free.
    curl_slist* extended = curl_slist_append(transfer->headers_, line.c_str());
    if (extended != nullptr) transfer->headers_ = extended;
    return extended != nullptr;
  };
  bool ok = true;
  for (const auto& [name, value] : sent.headers) ok = ok && add_header(name + ": " + value);
  if (sent.body) ok = ok && add_header("content-type: application/json");
  // Without this curl would wait for "100 Continue" before sending larger bodies.
  ok = ok && add_header("Expect:");

  // The trust anchors are the compiled-in roots only: no CA file or directory of the system.
  const std::string_view roots = built_in_root_certificates();
  // With the no-copy flag curl reads the certificates in place, so their bytes must outlive the
  // transfer.
  curl_blob root_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};

  // The first option that fails stops the chain. curl copies the strings such as the URL, but
  // keeps the pointers to the header list, the error buffer and the transfer itself. The time-out
  // covers the whole transfer, not just connecting.
  ok = ok && set(easy, CURLOPT_URL, sent.url.c_str()) && set(easy, CURLOPT_PROTOCOLS_STR, "http,https") &&
       set(easy, CURLOPT_NOSIGNAL, 1L) &&
       set(easy, CURLOPT_TIMEOUT_MS, long(settings.total_timeout.count())) &&
       set(easy, CURLOPT_USERAGENT, settings.user_agent.c_str()) &&
       set(easy, CURLOPT_HTTPHEADER, transfer->headers_) &&
       set(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr)) &&
       set(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr)) && set(easy, CURLOPT_CAINFO_BLOB, &root_blob) &&
       set(easy, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr)) &&
       set(easy, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr)) &&
       set(easy, CURLOPT_PROXY_CAINFO_BLOB, &root_blob) &&
       set(easy, CURLOPT_ERRORBUFFER, transfer->error_text_.data()) &&
       set(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::append_body) &&
       set(easy, CURLOPT_WRITEDATA, transfer.get());
  // An empty proxy text switches off every proxy, including those of the environment.
  if (!settings.use_environment_proxy) ok = ok && set(easy, CURLOPT_PROXY, "");
  if (sent.method == "POST") {
    ok = ok && set(easy, CURLOPT_POST, 1L);
  } else if (sent.method != "GET") {
    // This replaces only the method word. A PUT with a body is sent by curl's POST machinery,
    // which CURLOPT_POSTFIELDS switches on, under the name PUT.
    ok = ok && set(easy, CURLOPT_CUSTOMREQUEST, sent.method.c_str());
  }
  if (sent.body) {
    ok = ok && set(easy, CURLOPT_POSTFIELDS, sent.body->data()) &&
         set(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(sent.body->size()));
  }
  if (!ok) return qx_remote_protocol::fail("cannot configure the HTTP request to " + sent.url);
  return transfer;
}

CurlTransfer::~CurlTransfer() {
  // The handle goes before the header list it points to. Freeing a null list does nothing.
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
}

// curl calls this once for each piece of the body. Returning anything but the full byte count
// would make it abort the transfer.
std::size_t CurlTransfer::append_body(char* data, std::size_t size, std::size_t count, void* transfer) {
  static_cast<CurlTransfer*>(transfer)->response_body_.append(data, size * count);
  return size * count;
}

Error CurlTransfer::transfer_error(CURLcode result) const {
  // curl does not fill the error buffer for every failure, so the general text for the code stands
  // in when it is empty.
  const std::string detail = error_text_[0] != '\0' ? error_text_.data() : curl_easy_strerror(result);
  return Error(request_.url, Error(detail));
}

// The status decides, not the result code. If a 200 arrives and the body then breaks off, the
// caller gets a response with read_error set, and no other origin is tried. A time-out with status
// 0 is a failure marked unreachable, so the next origin gets its turn. The body is moved out, so
// this can be called only once.
HttpOutcome CurlTransfer::outcome(CURLcode result) {
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) {
    HttpResponse response{static_cast<unsigned>(status), std::move(response_body_), std::nullopt};
    if (result != CURLE_OK)
      response.read_error = Error("cannot read the control-plane response", transfer_error(result));
    return response;
  }
  if (result == CURLE_OK) {
    return std::unexpected(
        HttpFailure{Error("control-plane request got no HTTP response", Error(request_.url)), false});
  }
  return std::unexpected(
      HttpFailure{Error("control-plane request failed", transfer_error(result)), is_unreachable(result)});
}

}  // namespace qx_remote_client_core::api
