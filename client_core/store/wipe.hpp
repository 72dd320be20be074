#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx_remote_client_core::store {

// Overwrite the whole allocation of a buffer that held identity material (not only its used part,
// so earlier longer contents go too) and leave it empty.
void wipe(std::string& buffer);
void wipe(std::vector<std::uint8_t>& buffer);

// Wipes a buffer when the scope ends, on every return path.
template <typename Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(buffer_); }

 private:
  Buffer& buffer_;
};

}  // namespace qx_remote_client_core::store
