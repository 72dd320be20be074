/*
 * Reduces a WebRTC statistics array to a small connectivity report and turns reports into JSON.
 * The selected candidate pair is found first; its id members then lead to the local and remote
 * candidate entries, which give the types, protocol and route, while the round trip time comes
 * from the pair itself. Missing or wrongly typed members count as absent, so an incomplete array
 * leaves fields empty instead of throwing.
 */
#include "client_core/transport/connectivity_telemetry.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qx_remote_client_core::transport {

namespace {

constexpr std::uint32_t max_rtt_ms = 600000;

nlohmann::json optional_json(const auto& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::optional<std::string> string_member(const nlohmann::json& entry, const char* name) {
  const auto found = entry.find(name);
  // For an array element that is not an object, find also returns end(), so such elements are
  // passed over.
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Both id and type have to match. The result points into statistics and is valid only while that
// array lives unchanged.
const nlohmann::json* entry_of_type(const nlohmann::json& statistics, const std::string& id,
                                    std::string_view type) {
  for (const auto& entry : statistics) {
    if (string_member(entry, "id") == id && string_member(entry, "type") == type) return &entry;
  }
  return nullptr;
}

// A transport entry that names its selected pair takes precedence. If none leads to an existing
// pair, the first pair with nominated set to true is used.
const nlohmann::json* selected_pair(const nlohmann::json& statistics) {
  for (const auto& entry : statistics) {
    if (string_member(entry, "type") != "transport") continue;
    const auto pair_id = string_member(entry, "selectedCandidatePairId");
    if (!pair_id) continue;
    if (const auto* pair = entry_of_type(statistics, *pair_id, "candidate-pair")) return pair;
  }
  for (const auto& entry : statistics) {
    if (string_member(entry, "type") != "candidate-pair") continue;
    const auto nominated = entry.find("nominated");
    if (nominated != entry.end() && nominated->is_boolean() && nominated->get<bool>()) {
      return &entry;
    }
  }
  return nullptr;
}

const nlohmann::json* candidate(const nlohmann::json& statistics, const nlohmann::json& pair,
                                const char* id_member, std::string_view type) {
  const auto id = string_member(pair, id_member);
  return id ? entry_of_type(statistics, *id, type) : nullptr;
}

std::optional<std::string> lower_case_protocol(const nlohmann::json* local) {
  if (local == nullptr) return std::nullopt;
  auto protocol = string_member(*local, "protocol");
  if (!protocol) return std::nullopt;
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::ranges::transform(*protocol, protocol->begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (*protocol != "udp" && *protocol != "tcp") return std::nullopt;
  return protocol;
}

std::optional<std::uint32_t> rtt_ms(const nlohmann::json& pair) {
  const auto found = pair.find("currentRoundTripTime");
  if (found == pair.end() || !found->is_number()) return std::nullopt;
  const double seconds = found->get<double>();
  if (!std::isfinite(seconds)) return std::nullopt;
  // 0.0234 s becomes 23 ms; 700 s becomes 700000 and is capped at 600000 below. The cap is applied
  // before the cast, since converting a double beyond the integer's range is undefined.
  const double milliseconds = std::round(seconds * 1000.0);
  if (milliseconds < 0) return std::nullopt;
  return static_cast<std::uint32_t>(std::min(milliseconds, static_cast<double>(max_rtt_ms)));
}

}  // namespace

nlohmann::json to_json(const ConnectivityTelemetry& telemetry) {
  return {{"transport", telemetry.transport},
          {"route", telemetry.route},
          {"local_candidate_type", optional_json(telemetry.local_candidate_type)},
          {"remote_candidate_type", optional_json(telemetry.remote_candidate_type)},
          {"protocol", optional_json(telemetry.protocol)},
          {"rtt_ms", optional_json(telemetry.rtt_ms)}};
}

ConnectivityTelemetry relay_telemetry() {
  return {.transport = "encrypted_websocket_relay", .route = "relay"};
}

ConnectivityTelemetry webrtc_telemetry(const nlohmann::json& statistics) {
  ConnectivityTelemetry telemetry{.transport = "webrtc", .route = "unknown"};
  if (!statistics.is_array()) return telemetry;
  const nlohmann::json* pair = selected_pair(statistics);
  if (pair == nullptr) return telemetry;
  const auto* local = candidate(statistics, *pair, "localCandidateId", "local-candidate");
  const auto* remote = candidate(statistics, *pair, "remoteCandidateId", "remote-candidate");
  if (local) telemetry.local_candidate_type = string_member(*local, "candidateType");
  if (remote) telemetry.remote_candidate_type = string_member(*remote, "candidateType");
  // One relayed end is enough for "relay". An absent type compares unequal, so a pair without
  // known types is reported as "direct"; "unknown" remains only when there is no array or no pair.
  const bool relayed =
      telemetry.local_candidate_type == "relay" || telemetry.remote_candidate_type == "relay";
  telemetry.route = relayed ? "relay" : "direct";
  telemetry.protocol = lower_case_protocol(local);
  telemetry.rtt_ms = rtt_ms(*pair);
  return telemetry;
}

}  // namespace qx_remote_client_core::transport
