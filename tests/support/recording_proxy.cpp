/*
 * Accepts connections on one thread and relays each on a thread of its own, appending what the
 * server sends to that connection's recording. The byte that the destructor writes into the stop
 * pipe is never read, so the pipe stays readable and wakes the accept loop and the relay loops
 * alike. The mutex guards the recordings only; the thread list belongs to the accept thread until
 * that is joined.
 */
#include "tests/support/recording_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace qx_remote_test {

namespace {

sockaddr_in ipv4_address(const std::string& address, std::uint16_t port) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &socket_address.sin_addr);
  return socket_address;
}

bool send_all(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, a peer that has gone would end the whole test process with SIGPIPE;
    // this way send fails and the caller gets false.
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    // send may take only part: if it takes 40000 of 65536 bytes, the next round sends the
    // remaining 25536.
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

RecordingProxy::RecordingProxy(const std::string& address, std::uint16_t port, std::uint16_t upstream_port)
    : upstream_port_(upstream_port) {
  if (::pipe(stop_pipe_) != 0) {
    failure_ = "pipe failed";
    return;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in where = ipv4_address(address, port);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(listener_, 64) != 0) {
    failure_ = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return;
  }
  acceptor_ = std::thread([this] { accept_connections(); });
}

RecordingProxy::~RecordingProxy() {
  if (stop_pipe_[1] >= 0) (void)::write(stop_pipe_[1], "x", 1);
  // The accept thread has to end first, as it is the one that adds to threads_.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& thread : threads_) thread.join();
  for (const int descriptor : {listener_, stop_pipe_[0], stop_pipe_[1]})
    if (descriptor >= 0) ::close(descriptor);
}

std::vector<std::string> RecordingProxy::served() const {
  const std::lock_guard lock(mutex_);
  return recordings_;
}

void RecordingProxy::accept_connections() {
  for (;;) {
    std::array<pollfd, 2> waiting{{{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    // An interrupted poll leaves both revents at 0, so the loop comes round and polls again.
    if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) return;
    if (waiting[1].revents != 0) return;
    if (waiting[0].revents == 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::size_t recording = 0;
    {
      const std::lock_guard lock(mutex_);
      // The relay thread gets an index, not a reference: a later emplace_back may move the
      // strings.
      recording = recordings_.size();
      recordings_.emplace_back();
    }
    threads_.emplace_back([this, client, recording] { forward(client, recording); });
  }
}

// When the upstream connection fails, the client is just closed and its recording stays empty.
void RecordingProxy::forward(int client, std::size_t recording) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in upstream = ipv4_address("127.0.0.1", upstream_port_);
  if (::connect(server, reinterpret_cast<const sockaddr*>(&upstream), sizeof upstream) == 0) {
    std::array<char, 65536> buffer{};
    for (bool open = true; open;) {
      std::array<pollfd, 3> waiting{{{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
      if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) break;
      if (waiting[2].revents != 0) break;
      for (const bool from_server : {false, true}) {
        const pollfd& readable = waiting[from_server ? 1 : 0];
        if (readable.revents == 0) continue;
        const ssize_t got = ::recv(readable.fd, buffer.data(), buffer.size(), 0);
        // End of stream or an error on either side ends both directions.
        if (got <= 0 ||
            !send_all(from_server ? client : server, buffer.data(), static_cast<std::size_t>(got))) {
          open = false;
          break;
        }
        if (from_server) {
          const std::lock_guard lock(mutex_);
          recordings_[recording].append(buffer.data(), static_cast<std::size_t>(got));
        }
      }
    }
  }
  ::close(server);
  ::close(client);
}

}  // namespace qx_remote_test
