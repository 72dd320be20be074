#pragma once

#include <cstdint>
#include <vector>

namespace qx_remote_agent {

// One screen image: rows top to bottom, pixels left to right, bytes red, green, blue, alpha,
// no row padding. A valid image has exactly width * height * 4 bytes.
struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace qx_remote_agent
