#pragma once

#include <string>
#include <string_view>

namespace qx_remote_protocol {

// Pieces of the canonical JSON text, shared by the general writer and the record writers so that
// both produce the same bytes.

// Appends the string in double quotes with exactly the canonical escapes (quotation mark,
// backslash, \b \t \n \f \r, other controls as lowercase \u00xx); everything else raw.
// Returns false, leaving `out` partly written, when the text is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace qx_remote_protocol
