#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx_remote_client_core::api {

// The 8-digit pairing code in what the user typed: Unicode white space anywhere is dropped, and
// exactly eight ASCII digits must remain. Dashes, letters and other separators make it no code.
std::optional<std::string> normalize_pairing_code(std::string_view typed);

}  // namespace qx_remote_client_core::api
