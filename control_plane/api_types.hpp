#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qx_remote_control_plane {

// A text the store may hold as NULL, as JSON: the text, or null.
inline nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The four authentication headers of a signed request, as received (absent headers stay empty).
struct SignatureHeaders {
  std::string device_id;
  std::string timestamp;
  std::string nonce;
  std::string signature;
};

// An HTTP request reduced to what the API reads; the transport layer fills it in.
struct ApiRequest {
  std::string method;
  std::string path;  // without the query
  SignatureHeaders headers;
  std::string body;
  std::string user_agent;
};

struct ApiResponse {
  int status = 200;
  std::string body;       // compact JSON
  std::string device_id;  // the authenticated caller, for the request log
  // The route's pattern, for the log and the metrics ("unmatched" when no route has the path).
  std::string_view route = "unmatched";
  std::string_view content_type = "application/json";
};

// A refusal with its status and fixed lower-case sentence; becomes {"error": message}.
struct ApiError {
  int status;
  std::string message;
};

using HandlerResult = std::expected<nlohmann::json, ApiError>;

inline std::unexpected<ApiError> refuse(int status, std::string message) {
  return std::unexpected(ApiError{status, std::move(message)});
}

}  // namespace qx_remote_control_plane
