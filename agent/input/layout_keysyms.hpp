#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_set>

namespace qx_remote_agent {

// The key symbols that the Wayland compositor's keyboard layout can type now (its first group, any
// level), read from the keyboard map it gives its clients. Nothing when it gives none within `limit`
// (no compositor, or a seat without a keyboard).
std::optional<std::unordered_set<std::uint32_t>> wayland_layout_keysyms(std::chrono::milliseconds limit);

}  // namespace qx_remote_agent
