/*
 * Builds the controller's own JSON messages for the session socket and works out how long to wait
 * for consent.
 */
#include <algorithm>

#include "controller/desktop/worker/controller_messages.hpp"

namespace qx_remote_controller::desktop {

namespace {

constexpr std::uint64_t default_consent_lifetime_seconds = 120;
constexpr std::uint64_t shortest_consent_lifetime_seconds = 1;
constexpr std::uint64_t longest_consent_lifetime_seconds = 300;
constexpr std::chrono::seconds consent_grace{5};

}  // namespace

nlohmann::json controller_keepalive(std::uint64_t seq) {
  return {{"payload", {{"kind", "controller.keepalive"}}}, {"seq", seq}, {"type", "signal"}};
}

nlohmann::json controller_stop_message() {
  return {{"payload", nlohmann::json::object()}, {"seq", controller_stop_seq}, {"type", "stop"}};
}

// No announced lifetime gives 120 + 5 = 125 s, 0 gives 6 s and 900 gives 305 s. Clamping before
// the conversion keeps a huge unsigned value from overflowing the signed seconds.
std::chrono::seconds consent_wait(std::optional<std::uint64_t> expires_in_seconds) {
  const std::uint64_t lifetime =
      std::clamp(expires_in_seconds.value_or(default_consent_lifetime_seconds),
                 shortest_consent_lifetime_seconds, longest_consent_lifetime_seconds);
  return std::chrono::seconds(lifetime) + consent_grace;
}

}  // namespace qx_remote_controller::desktop
