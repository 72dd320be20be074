/*
 * Turns an error kind into its fixed display text and, where a caller needs the general type, into
 * an Error built on that text.
 */
#include "protocol/protocol_error.hpp"

namespace qx_remote_protocol {

ProtocolError ProtocolError::invalid_base64(std::string detail) {
  ProtocolError error(Kind::InvalidBase64);
  error.detail_ = std::move(detail);
  return error;
}

std::string_view ProtocolError::message() const {
  switch (kind_) {
    case Kind::InvalidJson:
      return "JSON value is not canonicalizable";
    case Kind::InvalidBase64:
      return "invalid base64url value";
    case Kind::InvalidSignature:
      return "invalid signature length";
    case Kind::KeyDerivation:
      return "key derivation failed";
    case Kind::Encryption:
      return "frame encryption failed";
    case Kind::Authentication:
      return "frame authentication failed";
    case Kind::NonceMismatch:
      return "nonce does not match frame sequence";
    case Kind::InvalidInput:
      return "input event is invalid";
    case Kind::InputReplay:
      return "input event was replayed or reordered";
  }
  // Reached only when kind_ holds no listed enumerator. The switch has no default, so a compiler
  // can warn about a new Kind without a text.
  return "protocol error";
}

Error ProtocolError::to_error() const {
  // A detail of "x" gives the error "invalid base64url value" with "x" as its cause; an empty
  // detail adds no cause.
  if (kind_ == Kind::InvalidBase64 && !detail_.empty()) {
    return Error(std::string(message()), Error(detail_));
  }
  return Error(std::string(message()));
}

}  // namespace qx_remote_protocol
