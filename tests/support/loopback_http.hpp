#pragma once

#include <cstdint>

namespace qx_remote_test {

// A loopback TCP port that was free a moment ago.
std::uint16_t free_loopback_port();

// One plain HTTP/1.0 GET of /healthz on a loopback port; true on a 200 answer.
bool loopback_healthy(std::uint16_t port);

}  // namespace qx_remote_test
