/*
 * Builds and checks the JSON messages that carry sealed envelopes between the two ends of a
 * session, plus the stop message. Frames and input share one outer shape and differ only in the
 * payload's kind, so one builder and one checker serve both. Envelopes pass through unopened, and
 * the checks look at structure, not at `seq`.
 */
#include "client_core/transport/relay_message.hpp"

#include <string_view>

namespace qx_remote_client_core::transport {

using qx_remote_protocol::fail;
using qx_remote_protocol::Result;

namespace {

nlohmann::json relay_message(std::uint64_t seq, std::string_view kind, nlohmann::json envelope) {
  return {{"type", "relay"}, {"seq", seq}, {"payload", {{"kind", kind}, {"envelope", std::move(envelope)}}}};
}

// The payload of a relay message of the given kind, or nothing.
const nlohmann::json* relay_payload(const nlohmann::json& message, std::string_view kind) {
  // Each check guards the next lookup, so a message of another type or shape gives null instead of
  // an exception. The result points into `message` and is valid only while that message lives
  // unchanged.
  if (!message.is_object()) return nullptr;
  const auto type = message.find("type");
  if (type == message.end() || *type != "relay") return nullptr;
  const auto payload = message.find("payload");
  if (payload == message.end() || !payload->is_object()) return nullptr;
  const auto found = payload->find("kind");
  if (found == payload->end() || *found != kind) return nullptr;
  return &*payload;
}

}  // namespace

nlohmann::json frame_message(std::uint64_t seq, nlohmann::json envelope) {
  return relay_message(seq, "frame", std::move(envelope));
}

nlohmann::json input_message(std::uint64_t seq, nlohmann::json envelope) {
  return relay_message(seq, "input", std::move(envelope));
}

Result<nlohmann::json> require_frame(const nlohmann::json& message) {
  const nlohmann::json* payload = relay_payload(message, "frame");
  if (payload == nullptr) return fail("not a frame message");
  // The payload is known to be an object here, so `value` cannot throw over its type. A missing
  // envelope becomes JSON null and counts as success, unlike in require_input.
  return payload->value("envelope", nlohmann::json());
}

Result<nlohmann::json> require_input(const nlohmann::json& message) {
  const nlohmann::json* payload = relay_payload(message, "input");
  if (payload == nullptr) return fail("not an input message");
  const auto envelope = payload->find("envelope");
  if (envelope == payload->end()) return fail("input message has no encrypted envelope");
  return *envelope;
}

nlohmann::json stop_message(std::uint64_t seq) {
  return {{"type", "stop"}, {"seq", seq}, {"payload", nlohmann::json::object()}};
}

bool is_stop_message(const nlohmann::json& message) {
  if (!message.is_object()) return false;
  const auto type = message.find("type");
  return type != message.end() && *type == "stop";
}

}  // namespace qx_remote_client_core::transport
