#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx_remote_client_core::api {

// Text that another party chose (a device's name, a peer's version, a server's answer) may hold
// anything: line breaks that forge paragraphs or log lines, bidirectional controls that reorder
// what the user reads, or megabytes. These two functions are the only ways such text is shown or
// logged.

// How many characters of a name the consent prompt and the window show.
inline constexpr std::size_t shown_name_limit = 64;
// How many characters of an outside text a log line keeps.
inline constexpr std::size_t logged_text_limit = 512;

// One line for a person to read: ill-formed UTF-8 as U+FFFD, every control character and line or
// paragraph separator as a space, format characters removed, and at most `limit` characters (a
// longer text keeps `limit` - 1 and ends with "…").
std::string display_text(std::string_view outside, std::size_t limit = shown_name_limit);

// One log line's worth: as `display_text`, but control and format characters become "?" so that
// the log shows that they were there, and at most `logged_text_limit` characters.
std::string log_text(std::string_view outside);

}  // namespace qx_remote_client_core::api
