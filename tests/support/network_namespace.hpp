#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx_remote_test {

// Moves the calling thread (and every thread and child it starts afterwards) into a private
// network namespace with a veth pair carrying test addresses, because ICE ignores loopback.
// Needs root; returns an empty text on success, else why it could not. Traffic to any other
// address stays inside the namespace (its default route leads into the veth pair).
std::string enter_private_network();

// Drops every UDP packet (IPv4 and IPv6) leaving loopback and the veth pair of the private network,
// as a firewall that lets only TCP through would. Call after enter_private_network; empty text on
// success, else why it could not.
std::string block_udp_in_private_network();

// Ports that stay reachable when the peers' direct paths are blocked: the first one and how many
// follow it (a power of two, the first port a multiple of it).
struct OpenPorts {
  std::uint16_t first;
  std::uint16_t count = 1;
};

// Drops UDP and TCP in the private network (as block_udp_in_private_network does for UDP), except
// packets from or to one of the `open` ports: a TURN server, its relayed addresses and a control
// plane stay reachable, while two peers find no direct path (ICE over TCP included).
std::string block_direct_paths_in_private_network(const std::vector<OpenPorts>& open);

// Drops every DTLS record of application data (what carries the data channels' SCTP) in the private
// network, while STUN and the DTLS handshake still pass: two ends that go on answering ICE but take
// no data from each other. Call after enter_private_network; empty text on success.
std::string drop_dtls_data_in_private_network();

// Removes what block_udp_in_private_network or drop_dtls_data_in_private_network put in place.
std::string clear_private_network_filters();

inline constexpr const char* first_test_address = "198.18.0.1";
inline constexpr const char* second_test_address = "198.18.0.2";

}  // namespace qx_remote_test
