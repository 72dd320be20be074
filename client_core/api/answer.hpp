#pragma once

#include <nlohmann/json.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::api {

// For operations whose answer is not read: any 2xx JSON answer is success.
inline qx_remote_protocol::Status ignore_answer(const qx_remote_protocol::Result<nlohmann::json>& answer) {
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace qx_remote_client_core::api
