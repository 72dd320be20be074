#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace qx_remote_protocol {

// A sender's sequence numbers. Never wraps: the largest value is never handed out, and a number
// once taken is gone even if the caller fails afterwards, so no nonce is ever used twice.
class SequenceCounter {
 public:
  explicit SequenceCounter(std::uint64_t next = 0) : next_(next) {}

  std::optional<std::uint64_t> take() {
    if (next_ == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return next_++;
  }
  std::uint64_t next() const { return next_; }

 private:
  std::uint64_t next_;
};

}  // namespace qx_remote_protocol
