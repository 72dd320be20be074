#include "tests/support/drawn_digits.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

namespace qx_remote_test {

namespace {

// Where a glyph's strokes are: anti-aliased edges stay below, and so does the frame around the
// digits, drawn in a colour halfway between background and ink.
constexpr float ink_threshold = 0.7F;
constexpr int grid_columns = 8;
constexpr int grid_rows = 12;
constexpr int samples_per_cell = 4;

using Grid = std::array<float, std::size_t{grid_columns} * grid_rows>;

// Coverage (0 to 1) of a rectangle of pixels, row after row.
struct Coverage {
  int width = 0;
  int height = 0;
  std::vector<float> values;

  float at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return values[static_cast<std::size_t>(y) * width + x];
  }
  float between(float x, float y) const {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
  }
};

struct Box {
  int left, top, right, bottom;  // right and bottom excluded
};

// The glyph's strokes inside `columns`, scaled onto a fixed grid, so that glyphs rasterised at
// another horizontal resolution (the font atlas oversamples) or at another sub-pixel offset compare.
std::optional<Grid> strokes_on_grid(const Coverage& coverage, int first_column, int end_column) {
  Box box{end_column, coverage.height, first_column, 0};
  for (int y = 0; y < coverage.height; ++y)
    for (int x = first_column; x < end_column; ++x)
      if (coverage.at(x, y) >= ink_threshold) {
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
               std::max(box.bottom, y + 1)};
      }
  if (box.right <= box.left || box.bottom <= box.top) return std::nullopt;
  Grid grid{};
  const float cell_width = static_cast<float>(box.right - box.left) / grid_columns;
  const float cell_height = static_cast<float>(box.bottom - box.top) / grid_rows;
  for (int row = 0; row < grid_rows; ++row)
    for (int column = 0; column < grid_columns; ++column) {
      float sum = 0;
      for (int sy = 0; sy < samples_per_cell; ++sy)
        for (int sx = 0; sx < samples_per_cell; ++sx) {
          // Pixel centres sit at half coordinates.
          const float x = box.left + (column + (sx + 0.5F) / samples_per_cell) * cell_width - 0.5F;
          const float y = box.top + (row + (sy + 0.5F) / samples_per_cell) * cell_height - 0.5F;
          sum += coverage.between(x, y);
        }
      grid[static_cast<std::size_t>(row) * grid_columns + column] =
          sum / (samples_per_cell * samples_per_cell);
    }
  return grid;
}

// The digits 0 to 9 as the toolkit's font atlas holds them (the same rasteriser and oversampling as
// the window's own fonts).
std::optional<std::array<Grid, 10>> digit_grids(const DigitStyle& style) {
  // The toolkit stops the program on a font file it cannot read.
  if (std::error_code error; !std::filesystem::is_regular_file(style.font, error)) return std::nullopt;
  static constexpr ImWchar digits[] = {'0', '9', 0};
  ImFontAtlas atlas;
  ImFontConfig config;
  config.OversampleH = 2;
  ImFont* font = atlas.AddFontFromFileTTF(style.font.c_str(), style.size, &config, digits);
  if (font == nullptr) return std::nullopt;
  unsigned char* texels = nullptr;
  int atlas_width = 0;
  int atlas_height = 0;
  atlas.GetTexDataAsAlpha8(&texels, &atlas_width, &atlas_height);
  if (texels == nullptr) return std::nullopt;
  std::array<Grid, 10> grids{};
  for (int digit = 0; digit < 10; ++digit) {
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>('0' + digit));
    if (glyph == nullptr) return std::nullopt;
    const int u0 = static_cast<int>(std::lround(glyph->U0 * atlas_width));
    const int v0 = static_cast<int>(std::lround(glyph->V0 * atlas_height));
    Coverage coverage{static_cast<int>(std::lround(glyph->U1 * atlas_width)) - u0,
                      static_cast<int>(std::lround(glyph->V1 * atlas_height)) - v0,
                      {}};
    for (int y = 0; y < coverage.height; ++y)
      for (int x = 0; x < coverage.width; ++x)
        coverage.values.push_back(texels[static_cast<std::size_t>(v0 + y) * atlas_width + u0 + x] / 255.0F);
    auto grid = strokes_on_grid(coverage, 0, coverage.width);
    if (!grid) return std::nullopt;
    grids[static_cast<std::size_t>(digit)] = *grid;
  }
  return grids;
}

// How much of the ink colour a pixel shows over the background; 0 for a pixel of another colour.
float ink_coverage(std::uint32_t pixel, const DigitStyle& style) {
  float towards_ink[3], seen[3];
  for (int channel = 0; channel < 3; ++channel) {
    const int shift = 16 - 8 * channel;
    const float background = static_cast<float>((style.background >> shift) & 0xFF);
    towards_ink[channel] = static_cast<float>((style.ink >> shift) & 0xFF) - background;
    seen[channel] = static_cast<float>((pixel >> shift) & 0xFF) - background;
  }
  float along = 0, length = 0;
  for (int channel = 0; channel < 3; ++channel) {
    along += seen[channel] * towards_ink[channel];
    length += towards_ink[channel] * towards_ink[channel];
  }
  const float share = along / length;
  float off_line = 0;
  for (int channel = 0; channel < 3; ++channel) {
    const float apart = seen[channel] - share * towards_ink[channel];
    off_line += apart * apart;
  }
  // Blending rounds each channel on its own: a few units off the line.
  constexpr float blending_error = 20;
  if (off_line > blending_error * blending_error || share < 0) return 0;
  return std::min(share, 1.0F);
}

}  // namespace

std::string read_drawn_digits(std::span<const std::uint32_t> pixels, int width, PixelArea area,
                              const DigitStyle& style) {
  const auto grids = digit_grids(style);
  if (!grids) return {};
  Coverage coverage{area.right - area.left, area.bottom - area.top, {}};
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      const std::size_t index = static_cast<std::size_t>(y) * width + x;
      coverage.values.push_back(index < pixels.size() ? ink_coverage(pixels[index], style) : 0);
    }
  // Glyphs of the monospaced digits stand apart: one run of columns with strokes each.
  const auto has_strokes = [&](int x) {
    for (int y = 0; y < coverage.height; ++y)
      if (coverage.at(x, y) >= ink_threshold) return true;
    return false;
  };
  std::string text;
  for (int x = 0; x < coverage.width;) {
    if (!has_strokes(x)) {
      ++x;
      continue;
    }
    const int first = x;
    while (x < coverage.width && has_strokes(x)) ++x;
    const auto grid = strokes_on_grid(coverage, first, x);
    if (!grid) continue;
    std::size_t nearest = 0;
    float nearest_distance = std::numeric_limits<float>::max();
    for (std::size_t digit = 0; digit < grids->size(); ++digit) {
      float distance = 0;
      for (std::size_t cell = 0; cell < grid->size(); ++cell) {
        const float apart = (*grid)[cell] - (*grids)[digit][cell];
        distance += apart * apart;
      }
      if (distance < nearest_distance) nearest_distance = distance, nearest = digit;
    }
    text += static_cast<char>('0' + nearest);
  }
  return text;
}

}  // namespace qx_remote_test
