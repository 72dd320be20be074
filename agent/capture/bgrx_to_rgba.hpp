#pragma once

#include <cstddef>
#include <cstdint>

namespace qx_remote_agent {

// X servers with 24-bit colour on little-endian machines deliver B, G, R, X per pixel (X is
// undefined); frames need R, G, B and an opaque alpha.
void bgrx_to_rgba(const std::uint8_t* bgrx, std::size_t pixels, std::uint8_t* rgba);

}  // namespace qx_remote_agent
