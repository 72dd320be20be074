#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// HAProxy with our shipped configuration (deploy/haproxy.cfg) in front of the given control-plane
// ports, on a free loopback port; ready once a health check passes through it. Stopped by process
// id when the object goes away.
class HaproxyProcess {
 public:
  explicit HaproxyProcess(const std::vector<std::uint16_t>& instance_ports);
  ~HaproxyProcess();
  HaproxyProcess(const HaproxyProcess&) = delete;
  HaproxyProcess& operator=(const HaproxyProcess&) = delete;

  // Empty when HAProxy answered; otherwise what went wrong, with its output.
  const std::string& failure() const { return failure_; }
  std::uint16_t port() const { return port_; }

 private:
  TemporaryDirectory directory_;
  std::unique_ptr<SpawnedProcess> process_;
  std::uint16_t port_ = 0;
  std::string failure_;
};

// The shipped configuration with its instance lists replaced by these ports on 127.0.0.1.
std::string haproxy_configuration(const std::string& shipped,
                                  const std::vector<std::uint16_t>& instance_ports);

}  // namespace qx_remote_test
