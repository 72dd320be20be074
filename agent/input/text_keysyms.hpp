#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qx_remote_agent {

// The key symbols that type `text`, one per character, as a keyboard would type it: a line break
// (LF, CR or CR LF) is Return and a tab is Tab. Other control characters and malformed UTF-8 are
// left out.
std::vector<std::uint32_t> text_keysyms(std::string_view text);

}  // namespace qx_remote_agent
