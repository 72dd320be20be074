// Built with -O3: GCC 12 vectorises this loop only there. Shifts and masks rather than a byte
// swap, because baseline x86-64 (SSE2) has no byte shuffle to vectorise a swap with.
#include "agent/capture/bgrx_to_rgba.hpp"

#include <cstring>

namespace qx_remote_agent {

void bgrx_to_rgba(const std::uint8_t* __restrict bgrx, std::size_t pixels, std::uint8_t* __restrict rgba) {
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t pixel;
    std::memcpy(&pixel, bgrx + i * 4, 4);
    pixel = ((pixel >> 16) & 0xffu) | (pixel & 0xff00u) | ((pixel & 0xffu) << 16) | 0xff000000u;
    std::memcpy(rgba + i * 4, &pixel, 4);
  }
}

}  // namespace qx_remote_agent
