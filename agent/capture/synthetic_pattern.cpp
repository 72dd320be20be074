/*
 * Fills an image with a fixed colour gradient, so that a frame can be produced without reading a
 * screen.
 */
#include "agent/capture/synthetic_pattern.hpp"

namespace qx_remote_agent {

void draw_synthetic_pattern(CapturedImage& image) {
  constexpr std::uint32_t width = 320;
  constexpr std::uint32_t height = 180;
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t{width} * height * 4);
  std::uint8_t* pixel = image.rgba.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x, pixel += 4) {
      // Red starts again at column 256, so columns 256 to 319 repeat the values 0 to 63.
      pixel[0] = static_cast<std::uint8_t>(x % 256);
      pixel[1] = static_cast<std::uint8_t>(y);
      pixel[2] = 128;
      pixel[3] = 255;
    }
  }
}

}  // namespace qx_remote_agent
