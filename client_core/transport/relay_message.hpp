#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::transport {

// The relay message that carries one sealed frame or input event on either transport:
// {"payload":{"envelope":…,"kind":"frame"|"input"},"seq":…,"type":"relay"}.
nlohmann::json frame_message(std::uint64_t seq, nlohmann::json envelope);
nlohmann::json input_message(std::uint64_t seq, nlohmann::json envelope);

// The frame envelope, or null when the message has none (reading it as a frame fails later).
qx_remote_protocol::Result<nlohmann::json> require_frame(const nlohmann::json& message);
qx_remote_protocol::Result<nlohmann::json> require_input(const nlohmann::json& message);

// The stop message either end sends to end the session: {"payload":{},"seq":…,"type":"stop"}.
nlohmann::json stop_message(std::uint64_t seq);
bool is_stop_message(const nlohmann::json& message);

}  // namespace qx_remote_client_core::transport
