#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qx_remote_protocol {

// What a caller may branch on, whatever the message says. A kind belongs to the error that was made
// with it: wrapping an error in a new message makes an ordinary one, so a cancellation deep inside
// an operation never passes for a cancellation of the operation itself.
enum class ErrorKind {
  Other,
  Cancelled,  // the user or the program asked to stop before the operation finished
  Refused,    // a person or a peer said no
};

// The one error type of the program: a fixed English message plus the chain of causes behind it,
// written as "message: cause: cause". Cheap to move; nothing here throws across a module boundary.
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);
  Error(std::string message, Error cause, ErrorKind kind = ErrorKind::Other);
  Error(std::string message, std::error_code cause);

  // An error whose cause is the current value of errno (or the given one).
  static Error from_errno(std::string message, int error_number);

  ErrorKind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == ErrorKind::Cancelled; }
  bool is_refused() const { return kind_ == ErrorKind::Refused; }

  const std::string& message() const { return chain_.front(); }
  // The causes, outermost first (without the message itself).
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  // Message and causes joined by ": ".
  std::string to_string() const;

 private:
  std::vector<std::string> chain_;
  ErrorKind kind_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error(std::move(message), kind));
}

}  // namespace qx_remote_protocol
