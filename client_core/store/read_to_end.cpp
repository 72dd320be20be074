/*
 * Collects a descriptor's bytes in a zero-filled string that doubles whenever it is full, and
 * wipes the partial contents when a read fails.
 */
#include "client_core/store/read_to_end.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client_core/store/wipe.hpp"

namespace qx_remote_client_core::store {

namespace {

constexpr std::size_t initial_capacity = 1024;

void grow(std::string& buffer, std::size_t used) {
  std::string larger(buffer.size() * 2, '\0');
  std::memcpy(larger.data(), buffer.data(), used);
  // Wiped before the swap, because afterwards `larger` owns the old allocation and frees it on
  // return.
  wipe(buffer);
  buffer.swap(larger);
}

}  // namespace

std::expected<std::string, std::error_code> read_to_end(int fd) {
  std::string buffer(initial_capacity, '\0');
  std::size_t used = 0;
  for (;;) {
    // A full buffer must grow first: a read of zero bytes returns 0 and would pass for the end.
    if (used == buffer.size()) grow(buffer, used);
    const ssize_t count = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const std::error_code error(errno, std::system_category());
      wipe(buffer);
      return std::unexpected(error);
    }
    used += static_cast<std::size_t>(count);
  }
  buffer.resize(used);  // shrinking keeps the allocation
  return buffer;
}

}  // namespace qx_remote_client_core::store
