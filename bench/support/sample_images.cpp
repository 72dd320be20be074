/*
 * Paints two kinds of RGBA test picture in memory: a desktop with overlapping windows and a noisy
 * gradient. The random generators start from fixed seeds on each call, so a given size yields the
 * same picture from run to run.
 */
#include "bench/support/sample_images.hpp"

#include <algorithm>
#include <random>

namespace qx_remote_bench {

using qx_remote_agent::CapturedImage;

namespace {

// Clips at the right and bottom edges, so a rectangle may reach past the image. The colour is
// 0xRRGGBB and alpha is set opaque.
void fill(CapturedImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t width, std::uint32_t height,
          std::uint32_t rgb) {
  for (std::uint32_t y = y0; y < std::min(y0 + height, image.height); ++y) {
    for (std::uint32_t x = x0; x < std::min(x0 + width, image.width); ++x) {
      std::uint8_t* pixel = &image.rgba[(std::size_t{y} * image.width + x) * 4];
      pixel[0] = static_cast<std::uint8_t>(rgb >> 16);
      pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
      pixel[2] = static_cast<std::uint8_t>(rgb);
      pixel[3] = 255;
    }
  }
}

}  // namespace

CapturedImage desktop_image(std::uint32_t width, std::uint32_t height) {
  CapturedImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  fill(image, 0, 0, width, height, 0x2d5a88);  // wallpaper
  std::mt19937 random(11);
  // Later windows cover earlier ones. At 1920 x 1080 the second starts at (640, 270) and the third
  // at (1152, 108), overlapping its upper right part.
  const std::uint32_t windows[][4] = {{width / 20, height / 15, width / 2, height / 2},
                                      {width / 3, height / 4, width / 2, height * 2 / 3},
                                      {width * 3 / 5, height / 10, width / 3, height / 3}};
  for (const auto& w : windows) {
    fill(image, w[0], w[1], w[2], w[3], 0xf4f4f4);
    fill(image, w[0], w[1], w[2], 28, 0x3c3f41);  // title bar
    // Text: rows of short dark strokes of random widths, like glyphs at 13 px line height.
    for (std::uint32_t line = w[1] + 40; line + 10 < w[1] + w[3]; line += 16) {
      std::uint32_t x = w[0] + 12;
      while (x + 12 < w[0] + w[2] - 12) {
        // A glyph is 3 to 8 px wide and drawn as 1 px strokes two apart, so it has two to four
        // strokes. About one gap in seven is 8 px, like a space between words.
        const std::uint32_t glyph = 3 + random() % 6;
        for (std::uint32_t column = 0; column < glyph; column += 2)
          fill(image, x + column, line + random() % 3, 1, 7 + random() % 3, 0x202020);
        x += glyph + (random() % 7 == 0 ? 8 : 2);
      }
    }
  }
  fill(image, 0, height - 40, width, 40, 0x1e1e1e);  // panel
  return image;
}

CapturedImage photo_image(std::uint32_t width, std::uint32_t height) {
  CapturedImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::mt19937 random(5);
  std::uint8_t* pixel = image.rgba.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x, pixel += 4) {
      // One value from -8 to 8 shifts all three channels, so the noise changes brightness more
      // than hue. Without the clamp, a red of 0 with noise -8 would wrap to 248.
      const int noise = static_cast<int>(random() % 17) - 8;
      pixel[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / width) + noise, 0, 255));
      pixel[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / height) + noise, 0, 255));
      pixel[2] = static_cast<std::uint8_t>(
          std::clamp(static_cast<int>((x + y) * 127 / (width + height)) + 64 + noise, 0, 255));
      pixel[3] = 255;
    }
  }
  return image;
}

}  // namespace qx_remote_bench
