#include "tests/support/network_namespace.hpp"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

namespace {

std::string run_all(const std::vector<std::vector<std::string>>& commands) {
  const SpawnedProcess::Environment environment = {{"PATH", inherited_path()}};
  for (const auto& command : commands) {
    const Completed done = run_to_completion(command, environment);
    if (done.status != 0) return "command failed: " + command[1] + " " + command[2] + ": " + done.err;
  }
  return {};
}

std::string set_up_links() {
  const std::vector<std::vector<std::string>> commands = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "qxtest0", "type", "veth", "peer", "name", "qxtest1"},
      {"ip", "addr", "add", std::string(first_test_address) + "/15", "dev", "qxtest0"},
      {"ip", "addr", "add", std::string(second_test_address) + "/15", "dev", "qxtest1"},
      {"ip", "-6", "addr", "add", "fd00::1/64", "dev", "qxtest0", "nodad"},
      {"ip", "-6", "addr", "add", "fd00::2/64", "dev", "qxtest1", "nodad"},
      {"ip", "link", "set", "qxtest0", "up"},
      {"ip", "link", "set", "qxtest1", "up"},
      {"ip", "route", "add", "default", "dev", "qxtest0"},
      {"ip", "-6", "route", "add", "default", "dev", "qxtest0"},
  };
  return run_all(commands);
}

constexpr const char* private_devices[] = {"lo", "qxtest0", "qxtest1"};

using Match = std::vector<std::string>;

// Without the drop action of the traffic-control classifiers (a kernel module that containers often
// lack), the packets that the u32 matches select are sorted into a class whose queue holds no byte.
// Packets that one of `ipv4_passes` (or `ipv6_passes`) selects are let through first.
std::string drop_matching(const std::vector<Match>& ipv4_drops, const std::vector<Match>& ipv6_drops,
                          const std::vector<Match>& ipv4_passes = {},
                          const std::vector<Match>& ipv6_passes = {}) {
  std::vector<std::vector<std::string>> commands;
  // The lower "prio" is consulted first; one per protocol and action.
  const auto filter = [&](const std::string& device, const char* protocol, const char* prio,
                          const Match& match, const char* flow) {
    std::vector<std::string> command{"tc", "filter",   "add",    "dev",  device, "parent",
                                     "1:", "protocol", protocol, "prio", prio,   "u32"};
    command.insert(command.end(), match.begin(), match.end());
    command.insert(command.end(), {"flowid", flow});
    commands.push_back(std::move(command));
  };
  for (const std::string device : private_devices) {
    commands.insert(
        commands.end(),
        {{"tc", "qdisc", "add", "dev", device, "root", "handle", "1:", "htb", "default", "10", "r2q",
          "100000"},
         {"tc", "class", "add", "dev", device, "parent", "1:", "classid", "1:10", "htb", "rate", "10gbit"},
         {"tc", "class", "add", "dev", device, "parent", "1:", "classid", "1:20", "htb", "rate", "10gbit"},
         {"tc", "qdisc", "add", "dev", device, "parent", "1:20", "handle", "20:", "bfifo", "limit", "0"}});
    for (const auto& pass : ipv4_passes) filter(device, "ip", "1", pass, "1:10");
    for (const auto& pass : ipv6_passes) filter(device, "ipv6", "2", pass, "1:10");
    for (const auto& drop : ipv4_drops) filter(device, "ip", "3", drop, "1:20");
    for (const auto& drop : ipv6_drops) filter(device, "ipv6", "4", drop, "1:20");
  }
  return run_all(commands);
}

}  // namespace

std::string enter_private_network() {
  static const std::string outcome = []() -> std::string {
    if (geteuid() != 0) return "a private network namespace needs root";
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare failed: ") + std::strerror(errno);
    return set_up_links();
  }();
  return outcome;
}

std::string block_udp_in_private_network() {
  return drop_matching({{"match", "ip", "protocol", "17", "0xff"}},
                       {{"match", "ip6", "protocol", "17", "0xff"}});
}

std::string block_direct_paths_in_private_network(const std::vector<OpenPorts>& open) {
  std::vector<Match> ipv4_passes, ipv6_passes;
  for (const OpenPorts& ports : open) {
    // tc reads a port's mask in hexadecimal. TCP and UDP keep their ports at the same offset.
    char mask[8];
    std::snprintf(mask, sizeof mask, "0x%04x", 0xffffU & ~(ports.count - 1U));
    const std::string first = std::to_string(ports.first);
    for (const char* end : {"sport", "dport"}) {
      ipv4_passes.push_back({"match", "ip", end, first, mask});
      ipv6_passes.push_back({"match", "ip6", end, first, mask});
    }
  }
  return drop_matching(
      {{"match", "ip", "protocol", "17", "0xff"}, {"match", "ip", "protocol", "6", "0xff"}},
      {{"match", "ip6", "protocol", "17", "0xff"}, {"match", "ip6", "protocol", "6", "0xff"}}, ipv4_passes,
      ipv6_passes);
}

std::string drop_dtls_data_in_private_network() {
  // The first byte of the UDP payload is the DTLS record's content type, 23 for application data;
  // the offsets count from the IP header (20 bytes for IPv4 without options, 40 for IPv6) plus the
  // 8 of UDP.
  return drop_matching(
      {{"match", "ip", "protocol", "17", "0xff", "match", "u8", "0x17", "0xff", "at", "28"}},
      {{"match", "ip6", "protocol", "17", "0xff", "match", "u8", "0x17", "0xff", "at", "48"}});
}

std::string clear_private_network_filters() {
  std::vector<std::vector<std::string>> commands;
  for (const std::string device : private_devices)
    commands.push_back({"tc", "qdisc", "del", "dev", device, "root"});
  return run_all(commands);
}

}  // namespace qx_remote_test
