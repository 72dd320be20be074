/*
 * Paints reproducible pseudo-text into RGBA images. Both public functions go through draw_lines,
 * which clears its rectangle and then fills it cell by cell: text_screen starts from a new image,
 * draw_text from one the caller has. Runs do not differ, as the glyph shapes come from a fixed
 * seed and a line's colour and glyphs from its number.
 */
#include "tests/support/text_screen.hpp"

#include <algorithm>
#include <array>
#include <random>

namespace qx_remote_test {

using qx_remote_agent::CapturedImage;

namespace {

constexpr std::uint32_t cell_width = 8, cell_height = 16, glyph_width = 5, glyph_height = 9;
constexpr std::uint32_t background = 0x1e1e24;
constexpr std::array<std::uint32_t, 5> line_colours = {0xe0e0e0, 0x80ff80, 0xffd070, 0x70b0ff, 0xff7070};

// 95 glyphs, each a fixed pattern of 5 x 9 bits; glyph 0 is the space.
const std::array<std::uint64_t, 96>& glyphs() {
  // Built once, on first use. The low 45 bits of an entry are the glyph's pixels; entry 0 stays
  // zero and so draws nothing.
  static const std::array<std::uint64_t, 96> shapes = [] {
    std::array<std::uint64_t, 96> made{};
    std::mt19937_64 random(7);
    for (std::size_t i = 1; i < made.size(); ++i) made[i] = random();
    return made;
  }();
  return shapes;
}

void put(CapturedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
  // x and y must lie inside the image; draw_lines sees to that by clipping.
  std::uint8_t* pixel = &image.rgba[(std::size_t{y} * image.width + x) * 4];
  pixel[0] = static_cast<std::uint8_t>(rgb >> 16);
  pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
  pixel[2] = static_cast<std::uint8_t>(rgb);
  pixel[3] = 255;
}

// Draws lines from `first_line` on, stopping after `shown_cells` cells.
void draw_lines(CapturedImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t width,
                std::uint32_t height, std::uint32_t first_line, std::size_t shown_cells) {
  const std::uint32_t right = std::min(x0 + width, image.width), bottom = std::min(y0 + height, image.height);
  for (std::uint32_t y = y0; y < bottom; ++y)
    for (std::uint32_t x = x0; x < right; ++x) put(image, x, y, background);
  // Only whole cells are drawn: 40 pixels of height give two rows, as a third would need 48.
  for (std::uint32_t row = 0; y0 + (row + 1) * cell_height <= bottom; ++row) {
    std::mt19937 line(first_line + row);
    const std::uint32_t colour = line_colours[line() % line_colours.size()];
    for (std::uint32_t column = 0; x0 + (column + 1) * cell_width <= right; ++column) {
      if (shown_cells-- == 0) return;
      const std::uint64_t glyph = glyphs()[line() % 8 == 0 ? 0 : 1 + line() % 95];
      for (std::uint32_t gy = 0; gy < glyph_height; ++gy)
        for (std::uint32_t gx = 0; gx < glyph_width; ++gx)
          if ((glyph >> (gy * glyph_width + gx)) & 1)
            put(image, x0 + column * cell_width + 1 + gx, y0 + row * cell_height + 4 + gy, colour);
    }
  }
}

}  // namespace

CapturedImage text_screen(std::uint32_t width, std::uint32_t height, std::uint32_t first_line,
                          std::size_t shown_cells) {
  CapturedImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  draw_lines(image, 0, 0, width, height, first_line, shown_cells);
  return image;
}

void draw_text(CapturedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height, std::uint32_t first_line) {
  draw_lines(image, x, y, width, height, first_line, std::numeric_limits<std::size_t>::max());
}

}  // namespace qx_remote_test
