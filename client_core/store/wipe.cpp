#include "client_core/store/wipe.hpp"

#include <openssl/crypto.h>

namespace qx_remote_client_core::store {

void wipe(std::string& buffer) {
  // The allocation holds capacity() characters plus the terminator.
  OPENSSL_cleanse(buffer.data(), buffer.capacity());
  buffer.clear();
}

void wipe(std::vector<std::uint8_t>& buffer) {
  if (buffer.capacity() != 0) {
    buffer.resize(buffer.capacity());
    OPENSSL_cleanse(buffer.data(), buffer.size());
  }
  buffer.clear();
}

}  // namespace qx_remote_client_core::store
