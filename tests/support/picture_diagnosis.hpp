#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qx_remote_test {

// Writes a picture (`rgba`: 4 bytes per pixel, row after row) as a PPM file; false when it could not.
bool keep_picture(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint8_t> rgba);

// For a test whose captured picture never became the expected one: keeps the picture as a PPM file
// in "failed_pictures/" under the working directory (named after `name`) and returns one line that
// says what it showed (size, number of colours, the most common one and its share) and where it
// lies. `rgba` holds 4 bytes per pixel, row after row.
std::string keep_failed_picture(std::string_view name, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgba);

}  // namespace qx_remote_test
