/*
 * Runs a turnserver process for tests and issues time-limited logins for it. The constructor
 * creates a random secret, passes it to the server and polls the TCP port until a connection
 * succeeds; if that does not happen, failure_ holds the server's output. credential() signs user
 * names with the same secret, so the server can check them without any stored accounts.
 */
#include "tests/support/coturn_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

namespace qx_remote_test {

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
  // Every started group of 3 bytes becomes 4 characters: 20 bytes give 28. EVP_EncodeBlock also
  // writes a closing zero byte, which lands on the string's own terminator.
  std::string encoded(4 * ((size + 2) / 3), '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data, static_cast<int>(size));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

std::string random_secret() {
  // 24 is a multiple of 3, so the secret is 32 characters long with no padding.
  std::array<unsigned char, 24> bytes{};
  RAND_bytes(bytes.data(), bytes.size());
  return base64(bytes.data(), bytes.size());
}

// The UDP and TCP listeners open together, so a TCP connection says the server is up.
bool accepts_connections(const std::string& address, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  // Takes numeric IPv4 addresses only; a host name gives false.
  if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return false;
  const int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return false;
  const bool connected = connect(socket_fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
  close(socket_fd);
  return connected;
}

}  // namespace

CoturnServer::CoturnServer(const std::string& address, int port)
    : secret_(random_secret()), directory_(std::make_unique<TemporaryDirectory>()) {
  const std::string endpoint = address + ":" + std::to_string(port);
  urls_ = {"turn:" + endpoint + "?transport=udp", "turn:" + endpoint + "?transport=tcp"};
  // The port range includes both ends, hence the minus one: 10 ports from 50000 end at 50009. The
  // pid file and user database go into the temporary directory, which keeps them apart from those
  // of other servers.
  std::vector<std::string> argv{"turnserver",
                                "-n",
                                "--no-cli",
                                "--no-tls",
                                "--no-dtls",
                                "--listening-ip=" + address,
                                "--relay-ip=" + address,
                                "--listening-port=" + std::to_string(port),
                                "--min-port=" + std::to_string(first_relay_port),
                                "--max-port=" + std::to_string(first_relay_port + relay_port_count - 1),
                                "--use-auth-secret",
                                "--static-auth-secret=" + secret_,
                                "--realm=qx-remote.test",
                                "--fingerprint",
                                "--log-file=stdout",
                                "--simple-log",
                                "--pidfile=" + (directory_->path() / "turnserver.pid").string(),
                                "--userdb=" + (directory_->path() / "turndb").string()};
  // Relaying to peers on a loopback address is refused unless allowed; tests on 127.0.0.1 need it.
  if (address.starts_with("127.")) argv.push_back("--allow-loopback-peers");
  process_ = std::make_unique<SpawnedProcess>(argv, SpawnedProcess::Environment{{"PATH", inherited_path()}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts_connections(address, port)) return;
    // Waits up to 50 ms between attempts and gives up early if the server has exited.
    if (process_->wait_for_exit(std::chrono::milliseconds(50))) break;
  }
  failure_ = "turnserver did not start: " + process_->standard_output() + process_->standard_error();
}

CoturnServer::Credential CoturnServer::credential(const std::string& name) const {
  // The login lasts one hour from this call. At second 1000 the name "alice" becomes "4600:alice",
  // and the server reads the expiry from that prefix.
  const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                          .count();
  const std::string username = std::to_string(expiry) + ":" + name;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  // The password is the base64 form of the HMAC-SHA1 over the whole user name, expiry included, so
  // changing either part invalidates it. SHA-1 fills 20 bytes of the larger buffer, and
  // digest_size limits the encoding to those.
  HMAC(EVP_sha1(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(username.data()), username.size(), digest.data(), &digest_size);
  return {urls_, username, base64(digest.data(), digest_size)};
}

}  // namespace qx_remote_test
