#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client_core/store/session_history.hpp"

namespace qx_remote_client_core::store {

// One history entry as one compact JSON object with its members in ascending order, without a line
// feed. Texts are written as they came (JSON escapes what needs escaping), cut at
// `history_text_limit` bytes on a character boundary; ill-formed UTF-8 becomes U+FFFD.
std::string history_line(const HistoryEntry& entry);

// The entry of one line, or nothing when the line is not a whole entry this build knows (a line cut
// by a crash, an unknown kind or answer). Never throws.
std::optional<HistoryEntry> read_history_line(std::string_view line);

}  // namespace qx_remote_client_core::store
