/*
 * Helps to explain a failed picture test by summing up the captured pixels in one line and saving
 * them as a PPM file. The summary is made first, so even a picture whose byte count does not fit
 * its size is described, though not saved.
 */
#include "tests/support/picture_diagnosis.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <vector>

namespace qx_remote_test {

namespace {

std::string hex_colour(std::uint32_t rgb) {
  // Holds exactly "#", six digits and the closing null; the mask below keeps the number to six
  // digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffffu);
  return text;
}

std::string describe(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  std::unordered_map<std::uint32_t, std::size_t> counts;
  // Pixels are counted by red, green and blue packed into one number; alpha is ignored, and so is
  // an incomplete last pixel.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    ++counts[(std::uint32_t{rgba[i]} << 16) | (std::uint32_t{rgba[i + 1]} << 8) | rgba[i + 2]];
  }
  std::pair<std::uint32_t, std::size_t> most{0, 0};
  for (const auto& entry : counts)
    if (entry.second > most.second) most = entry;
  // The share is rounded down: 2 of 3 pixels give 66 %. An empty picture gives 0 % instead of a
  // division by zero.
  const std::size_t pixels = rgba.size() / 4;
  return std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(counts.size()) +
         " colours, mostly " + hex_colour(most.first) + " (" +
         std::to_string(pixels == 0 ? 0 : most.second * 100 / pixels) + " %)";
}

}  // namespace

bool keep_picture(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint8_t> rgba) {
  // Widening to size_t first keeps the product from wrapping at 32 bits. The check also lets the
  // loop below read whole pixels without testing bounds.
  if (rgba.size() != std::size_t{width} * height * 4) return false;
  std::error_code error;
  // The error is not looked at: without the directory the file cannot be opened, and the stream's
  // state reports that at the end.
  std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream out(file, std::ios::binary);
  // The header of a binary PPM: size, then the highest channel value. The format has no alpha, so
  // three bytes per pixel follow.
  out << "P6\n" << width << ' ' << height << "\n255\n";
  std::vector<char> rgb;
  rgb.reserve(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    rgb.insert(rgb.end(), {char(rgba[i]), char(rgba[i + 1]), char(rgba[i + 2])});
  out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  return static_cast<bool>(out);
}

std::string keep_failed_picture(std::string_view name, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgba) {
  std::string line = "last picture: " + describe(width, height, rgba);
  if (rgba.size() != std::size_t{width} * height * 4) return line + ", not kept (its size does not match)";
  std::error_code error;
  const auto file = std::filesystem::current_path(error) / "failed_pictures" / (std::string(name) + ".ppm");
  return line + (keep_picture(file, width, height, rgba) ? ", kept in " + file.string()
                                                         : ", could not be kept in " + file.string());
}

}  // namespace qx_remote_test
