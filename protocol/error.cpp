/*
 * Builds errors as a chain of texts, newest message first, and joins them for display.
 */
#include "protocol/error.hpp"

#include <cstring>

namespace qx_remote_protocol {

Error::Error(std::string message, ErrorKind kind) : kind_(kind) {
  chain_.push_back(std::move(message));
}

// The cause's texts move in behind the new message, but its kind is dropped; the result has the
// `kind` passed here.
Error::Error(std::string message, Error cause, ErrorKind kind) : kind_(kind) {
  chain_.reserve(cause.chain_.size() + 1);
  chain_.push_back(std::move(message));
  for (auto& text : cause.chain_) chain_.push_back(std::move(text));
}

Error::Error(std::string message, std::error_code cause)
    : Error(std::move(message), Error(cause.message())) {}

Error Error::from_errno(std::string message, int error_number) {
  return Error(std::move(message), std::error_code(error_number, std::system_category()));
}

std::string Error::to_string() const {
  std::string text = chain_.front();
  // Wrapping "timeout" in "connect failed" gives "connect failed: timeout".
  for (auto it = chain_.begin() + 1; it != chain_.end(); ++it) {
    text += ": ";
    text += *it;
  }
  return text;
}

}  // namespace qx_remote_protocol
