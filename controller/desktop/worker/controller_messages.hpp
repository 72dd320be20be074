#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace qx_remote_controller::desktop {

// {"payload":{"kind":"controller.keepalive"},"seq":N,"type":"signal"}: tells the control plane and
// the target, every few seconds, that the controller still watches.
nlohmann::json controller_keepalive(std::uint64_t seq);

// The controller's stop message; its "seq" is the largest one JSON numbers carry exactly, above
// every other message this end sends on the session socket.
nlohmann::json controller_stop_message();

inline constexpr std::uint64_t first_keepalive_seq = 9'000'000'000'000'000;
inline constexpr std::uint64_t controller_stop_seq = 9'007'199'254'740'991;     // 2^53 - 1
inline constexpr std::uint64_t streaming_fallback_seq = 9'007'199'254'740'990;  // 2^53 - 2

// How long the controller waits for consent: the lifetime the control plane announced (120 s when
// it gave none) clamped to 1..300 s, plus 5 s for the acceptance to travel.
std::chrono::seconds consent_wait(std::optional<std::uint64_t> expires_in_seconds);

}  // namespace qx_remote_controller::desktop
