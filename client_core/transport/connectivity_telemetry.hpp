#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qx_remote_client_core::transport {

// The connectivity report sent once a transport is chosen.
struct ConnectivityTelemetry {
  std::string transport;
  std::string route;
  std::optional<std::string> local_candidate_type = std::nullopt;
  std::optional<std::string> remote_candidate_type = std::nullopt;
  std::optional<std::string> protocol = std::nullopt;
  std::optional<std::uint32_t> rtt_ms = std::nullopt;

  friend bool operator==(const ConnectivityTelemetry&, const ConnectivityTelemetry&) = default;
};

// Absent fields are written as null.
nlohmann::json to_json(const ConnectivityTelemetry& telemetry);

ConnectivityTelemetry relay_telemetry();

// Maps a standard statistics report (an array of stats objects in report order) to the report of
// the selected candidate pair.
ConnectivityTelemetry webrtc_telemetry(const nlohmann::json& statistics);

}  // namespace qx_remote_client_core::transport
