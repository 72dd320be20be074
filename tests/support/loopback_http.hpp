#pragma once

#include <cstdint>
#include <string>

namespace qx_remote_test {

// A loopback TCP port that was free a moment ago.
std::uint16_t free_loopback_port();

// Sends raw bytes on a fresh loopback connection and returns everything the server writes until it
// closes (or two seconds pass without a byte).
std::string raw_exchange(std::uint16_t port, const std::string& request);

// One plain HTTP/1.0 GET of /healthz on a loopback port; true on a 200 answer.
bool loopback_healthy(std::uint16_t port);

}  // namespace qx_remote_test
