#include "tests/support/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace qx_remote_test {

std::uint16_t free_loopback_port() {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  // The address still has port 0, so the kernel picks a free port and getsockname reads it back.
  // The result stays 0 if either call fails.
  if (::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket_fd);
  return port;
}

std::string raw_exchange(std::uint16_t port, const std::string& request) {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The limit holds for each recv, not for the whole exchange.
  timeval limit{2, 0};
  ::setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  if (::connect(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(socket_fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Ends on 0 (the server closed) or -1 (timeout or error); what arrived before that is kept.
    for (ssize_t received; (received = ::recv(socket_fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(received));
    }
  }
  ::close(socket_fd);
  return answer;
}

bool loopback_healthy(std::uint16_t port) {
  // After an HTTP/1.0 request without keep-alive a server closes the connection, which ends the
  // exchange before the receive limit.
  const std::string answer = raw_exchange(port, "GET /healthz HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  return answer.starts_with("HTTP/1.0 200") || answer.starts_with("HTTP/1.1 200");
}

}  // namespace qx_remote_test
