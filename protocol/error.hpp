#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qx_remote_protocol {

// The one error type of the program: a fixed English message plus the chain of causes behind it,
// written as "message: cause: cause". Cheap to move; nothing here throws across a module boundary.
class Error {
 public:
  explicit Error(std::string message);
  Error(std::string message, Error cause);
  Error(std::string message, std::error_code cause);

  // An error whose cause is the current value of errno (or the given one).
  static Error from_errno(std::string message, int error_number);

  const std::string& message() const { return chain_.front(); }
  // The causes, outermost first (without the message itself).
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  // Message and causes joined by ": ".
  std::string to_string() const;

 private:
  std::vector<std::string> chain_;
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

}  // namespace qx_remote_protocol
