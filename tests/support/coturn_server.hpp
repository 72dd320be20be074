#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// A TURN server on a test address with a generated static secret, issuing time-limited
// credentials the way a control plane does (username "<expiry>:<name>", credential
// base64(HMAC-SHA1(secret, username))). Stopped by process id when destroyed.
class CoturnServer {
 public:
  struct Credential {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
  };

  // Its relayed addresses take the 512 ports from here on: below the ports that the system hands
  // the peers' own sockets, so that a filter can tell the two apart.
  static constexpr std::uint16_t first_relay_port = 20480;
  static constexpr std::uint16_t relay_port_count = 512;

  explicit CoturnServer(const std::string& address, int port = 3478);
  CoturnServer(const CoturnServer&) = delete;
  CoturnServer& operator=(const CoturnServer&) = delete;

  // Empty when the server came up.
  const std::string& failure() const { return failure_; }
  Credential credential(const std::string& name) const;
  // The shared secret, for a control plane that issues credentials for this server.
  const std::string& secret() const { return secret_; }
  const std::vector<std::string>& urls() const { return urls_; }

 private:
  std::string secret_;
  std::vector<std::string> urls_;
  std::unique_ptr<TemporaryDirectory> directory_;
  std::unique_ptr<SpawnedProcess> process_;
  std::string failure_;
};

}  // namespace qx_remote_test
