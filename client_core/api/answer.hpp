#pragma once

#include <nlohmann/json.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::api {

// For operations whose answer is not read: any 2xx JSON answer is success.
inline qx_remote_protocol::Status ignore_answer(const qx_remote_protocol::Result<nlohmann::json>& answer) {
  if (!answer) return std::unexpected(answer.error());
  return {};
}

// For operations whose answer is one record: read it with `read`, naming a mismatch by `mismatch`
// with the reader's message as its cause.
template <typename Read>
auto read_answer(const qx_remote_protocol::Result<nlohmann::json>& answer, Read read, const char* mismatch)
    -> decltype(read(*answer)) {
  if (!answer) return std::unexpected(answer.error());
  auto record = read(*answer);
  if (!record) return qx_remote_protocol::fail(mismatch, std::move(record.error()));
  return record;
}

}  // namespace qx_remote_client_core::api
