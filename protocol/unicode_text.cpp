/*
 * Decodes UTF-8 one code point at a time and classifies code points that are unsafe to show as
 * they are. A caller walks a text by passing the same index again; an empty result means either
 * the end of the text or a bad sequence, and comparing the index with the text size tells them
 * apart.
 */
#include "protocol/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace qx_remote_protocol {

namespace {

// Both ends are inclusive.
struct Range {
  char32_t first;
  char32_t last;
};

// General category Cf as of Unicode 15, in ascending order.
constexpr std::array<Range, 21> format_ranges{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& index) {
  if (index >= text.size()) return std::nullopt;
  // char may be signed, so bytes from 0x80 up need the cast before they are compared or shifted.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(index);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++index;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (index + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(index + i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    value = (value << 6) | (byte(index + i) & 0x3F);
  }
  // Indexed by sequence length. C0 80 decodes to 0, below the 0x80 that two bytes must reach, and
  // is refused as overlong.
  static constexpr std::array<char32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  index += length;
  return value;
}

bool is_control_character(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x2028 ||
         code_point == 0x2029;
}

bool is_format_character(char32_t code_point) {
  // Finds the first range that ends at or after the code point, which needs the table sorted and
  // free of overlaps. U+200C lands in 200B-200F and matches; U+2010 lands on 202A-202E, which
  // starts after it, and does not.
  const auto found = std::ranges::lower_bound(format_ranges, code_point, {}, &Range::last);
  return found != format_ranges.end() && found->first <= code_point;
}

}  // namespace qx_remote_protocol
