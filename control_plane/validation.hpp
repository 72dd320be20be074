#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx_remote_control_plane {

// Shapes of the identifiers that arrive in paths and bodies; checked before any use.
bool is_device_id(std::string_view text);     // ABC-123-456D
bool is_uuid(std::string_view text);          // 36 lowercase hyphenated characters
bool is_pairing_code(std::string_view text);  // exactly 8 ASCII digits

// A request nonce: canonical unpadded base64url of at least 16 random bytes (a client sends exactly
// 16), and short enough to keep the table of used nonces small. Whatever else arrives is refused
// before it reaches the store, so both stores answer alike (PostgreSQL text refuses invalid UTF-8
// and NUL, SQLite takes any bytes).
inline constexpr std::size_t kNonceMinBytes = 16;
inline constexpr std::size_t kNonceMaxCharacters = 128;
bool is_nonce(std::string_view text);

// A user-chosen name: trimmed of white space, 1..max_characters code points of valid UTF-8, no
// control or format characters (a bidirectional override would make another device's prompt show
// the name reordered, an invisible character two names that look the same). Returns the trimmed text, or
// nothing when it does not qualify.
std::optional<std::string> clean_name(std::string_view text, std::size_t max_characters = 64);

// Session permissions: a list of distinct strings holding "screen_view" and at most "remote_input".
std::optional<std::vector<std::string>> read_permissions(const nlohmann::json& value);

// The program version in a client's user agent ("qx_remote-client/0.5.10" gives "0.5.10"); empty when
// the agent is another or the version has an unexpected shape.
std::string client_version(std::string_view user_agent);

// The connectivity report's shape: transport, route and the optional candidate details.
bool is_connectivity_report(const nlohmann::json& value);

}  // namespace qx_remote_control_plane
