// Built with -O3: GCC 12 vectorises this loop only there.
#include "agent/bgrx_to_rgba.hpp"

#include <cstring>

namespace qx_remote_agent {

void bgrx_to_rgba(const std::uint8_t* bgrx, std::size_t pixels, std::uint8_t* rgba) {
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t pixel;
    std::memcpy(&pixel, bgrx + i * 4, 4);
    pixel = (__builtin_bswap32(pixel) >> 8) | 0xff000000u;
    std::memcpy(rgba + i * 4, &pixel, 4);
  }
}

}  // namespace qx_remote_agent
