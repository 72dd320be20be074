/*
 * Prints a message to standard error and aborts, without unwinding the stack or running
 * destructors.
 */
#include "protocol/fatal_error.hpp"

#include <cstdio>
#include <cstdlib>

namespace qx_remote_protocol {

void fatal_internal_error(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace qx_remote_protocol
