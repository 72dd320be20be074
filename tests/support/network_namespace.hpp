#pragma once

#include <string>

namespace qx_remote_test {

// Moves the calling thread (and every thread and child it starts afterwards) into a private
// network namespace with a veth pair carrying test addresses, because ICE ignores loopback.
// Needs root; returns an empty text on success, else why it could not. Traffic to any other
// address stays inside the namespace (its default route leads into the veth pair).
std::string enter_private_network();

inline constexpr const char* first_test_address = "198.18.0.1";
inline constexpr const char* second_test_address = "198.18.0.2";

}  // namespace qx_remote_test
