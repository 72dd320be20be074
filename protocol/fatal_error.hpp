#pragma once

#include <string_view>

namespace qx_remote_protocol {

// For failures that mean the process cannot go on safely (the random source or a primitive that
// cannot fail with valid input reports an error): writes the message to standard error and aborts.
[[noreturn]] void fatal_internal_error(std::string_view message);

}  // namespace qx_remote_protocol
