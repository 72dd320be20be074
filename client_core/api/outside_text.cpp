/*
 * Turns foreign text into bounded, single-line text for display or logs. Both entry points share
 * one pass that repairs the UTF-8, swaps control and format characters for the caller's
 * replacements, and counts what remains against the limit.
 */
#include "client_core/api/outside_text.hpp"

#include <algorithm>

#include "client_core/api/lossy_utf8.hpp"
#include "protocol/unicode_text.hpp"

namespace qx_remote_client_core::api {

namespace {

constexpr std::string_view ellipsis = "…";

struct Replacements {
  std::string_view control;
  std::string_view format;
};

std::string neutralised(std::string_view outside, std::size_t limit, Replacements replacements) {
  const std::string text = lossy_utf8(outside);
  std::string clean;
  clean.reserve(std::min(text.size(), limit * 4));
  // The end of the first `limit` - 1 characters: where a text that goes on past the limit is cut.
  std::size_t cut_at = 0;
  std::size_t characters = 0;
  for (std::size_t index = 0; index < text.size();) {
    const std::size_t start = index;
    // Always a code point: lossy_utf8 left only well-formed UTF-8.
    const char32_t code_point = *qx_remote_protocol::next_code_point(text, index);
    std::string_view piece(text.data() + start, index - start);
    if (qx_remote_protocol::is_control_character(code_point)) {
      piece = replacements.control;
    } else if (qx_remote_protocol::is_format_character(code_point)) {
      piece = replacements.format;
    }
    // Removed characters are skipped before the limit is tested, so they neither count nor cause
    // an ellipsis.
    if (piece.empty()) continue;
    if (characters == limit) {
      clean.resize(cut_at);
      clean.append(ellipsis);
      return clean;
    }
    ++characters;
    clean.append(piece);
    // With limit 4, cut_at becomes 3 after "abc". "abcd" is returned whole, while "abcde" is cut
    // back to "abc" and ends as "abc…". With limit 1 cut_at stays 0, leaving only the ellipsis.
    if (characters + 1 == limit) cut_at = clean.size();
  }
  return clean;
}

}  // namespace

std::string display_text(std::string_view outside, std::size_t limit) {
  return neutralised(outside, limit, {.control = " ", .format = ""});
}

std::string log_text(std::string_view outside) {
  return neutralised(outside, logged_text_limit, {.control = "?", .format = "?"});
}

}  // namespace qx_remote_client_core::api
