#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace qx_remote_protocol {

// The error of the protocol namespace: a kind with a fixed display text. Only InvalidBase64 carries
// a detail (what the decoder found wrong), which becomes the cause when converted into Error.
class ProtocolError {
 public:
  enum class Kind {
    InvalidJson,
    InvalidBase64,
    InvalidSignature,
    KeyDerivation,
    Encryption,
    Authentication,
    NonceMismatch,
    InvalidInput,
    InputReplay
  };

  explicit ProtocolError(Kind kind) : kind_(kind) {}
  static ProtocolError invalid_base64(std::string detail);

  Kind kind() const { return kind_; }
  std::string_view message() const;
  // The decoder's detail for InvalidBase64, empty otherwise.
  const std::string& detail() const { return detail_; }
  Error to_error() const;

  friend bool operator==(const ProtocolError& a, const ProtocolError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
  std::string detail_;
};

template <typename T>
using ProtocolResult = std::expected<T, ProtocolError>;
using ProtocolStatus = std::expected<void, ProtocolError>;

inline std::unexpected<ProtocolError> protocol_failure(ProtocolError::Kind kind) {
  return std::unexpected(ProtocolError(kind));
}

}  // namespace qx_remote_protocol
