#pragma once

#include <array>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "client_core/api/http_client.hpp"

namespace qx_remote_client_core::api {

// One request as a configured curl easy handle, together with every buffer curl reads from or
// writes into while the transfer runs.
class CurlTransfer {
 public:
  static qx_remote_protocol::Result<std::unique_ptr<CurlTransfer>> prepare(const HttpSettings& settings,
                                                                           HttpRequest request);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* handle() const { return easy_; }
  // What the finished transfer amounts to, given curl's result code for it.
  HttpOutcome outcome(CURLcode result);

 private:
  CurlTransfer() = default;
  static std::size_t append_body(char* data, std::size_t size, std::size_t count, void* transfer);
  qx_remote_protocol::Error transfer_error(CURLcode result) const;

  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  HttpRequest request_;
  std::string response_body_;
  std::array<char, CURL_ERROR_SIZE> error_text_{};
};

}  // namespace qx_remote_client_core::api
