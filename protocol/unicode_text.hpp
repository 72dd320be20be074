#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qx_remote_protocol {

// Decodes the UTF-8 sequence at `text[index]` and moves `index` past it; nothing (and `index`
// unchanged) for a malformed, overlong or surrogate sequence or one beyond U+10FFFF.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& index);

// C0 and C1 controls, DEL, and the line and paragraph separators (U+2028, U+2029): each of them can
// start a new line, or a command in a terminal, wherever the text is shown or logged.
bool is_control_character(char32_t code_point);

// Format characters (general category Cf): invisible themselves, they reorder the text around them
// (the bidirectional controls U+202A-U+202E, U+2066-U+2069, U+200E, U+200F), join or hide it.
bool is_format_character(char32_t code_point);

}  // namespace qx_remote_protocol
