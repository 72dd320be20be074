#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qx_remote_test {

// How a window draws a line of digits: the TrueType font at a pixel size, in one colour on a plain
// background (both 0xRRGGBB).
struct DigitStyle {
  std::filesystem::path font;
  float size = 0;
  std::uint32_t ink = 0;
  std::uint32_t background = 0;
};

// A screenshot's area, in pixels from its top-left corner; right and bottom are excluded.
struct PixelArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The digits drawn in `style` inside `area` of a screenshot `width` pixels wide (pixels as
// XvfbDisplay::capture returns them), left to right. Each glyph on screen is matched with the
// nearest of the font's own digits as the toolkit rasterises them; whatever else the area shows
// in other colours is ignored. Empty when the font cannot be read or nothing is drawn in `style`.
std::string read_drawn_digits(std::span<const std::uint32_t> pixels, int width, PixelArea area,
                              const DigitStyle& style);

}  // namespace qx_remote_test
