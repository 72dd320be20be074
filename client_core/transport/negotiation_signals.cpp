/*
 * Builds, recognizes and reads the JSON messages with which two peers exchange session
 * descriptions or give up on WebRTC. The "kind" inside the payload tells a description from a
 * fallback notice. A wait takes session messages in order and drops those it has no use for, so
 * two waits on one session would steal from each other. Failures are reduced to fixed texts by
 * matching words in the error message, some of which the wait itself wrote.
 */
#include "client_core/transport/negotiation_signals.hpp"

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;
using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

constexpr std::string_view fallback_kind = "transport.fallback";

// A non-object, a missing member or a value of another type gives false, where nlohmann's typed
// access would throw.
bool has_string(const nlohmann::json& object, const char* name, std::string_view value) {
  if (!object.is_object()) return false;
  const auto found = object.find(name);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

// The reference points into `message` or to the static null, so the message must outlive it.
const nlohmann::json& payload_of(const nlohmann::json& message) {
  static const nlohmann::json none;
  if (!message.is_object()) return none;
  const auto found = message.find("payload");
  return found == message.end() ? none : *found;
}

}  // namespace

asio::awaitable<Status> send_description(SignalConnection& session, std::string_view kind,
                                         const SessionDescription& description) {
  nlohmann::json message = {
      {"type", "signal"}, {"seq", 1}, {"payload", {{"kind", kind}, {"description", to_json(description)}}}};
  co_return co_await session.send(std::move(message));
}

asio::awaitable<Result<SessionDescription>> wait_for_description(SignalConnection& session,
                                                                 std::string_view kind) {
  for (;;) {
    auto message = co_await session.next();
    if (!message) co_return std::unexpected(std::move(message.error()));
    if (has_string(*message, "type", "stop")) {
      co_return fail("peer stopped during WebRTC negotiation");
    }
    if (!has_string(*message, "type", "signal")) continue;
    const nlohmann::json& payload = payload_of(*message);
    // Checked before the wanted kind, as a peer that gave up would otherwise be skipped below and
    // the wait would go on.
    if (has_string(payload, "kind", fallback_kind)) {
      co_return fail("peer selected encrypted WebSocket fallback");
    }
    if (!has_string(payload, "kind", kind)) continue;
    const auto description = payload.find("description");
    auto parsed = parse_session_description(description == payload.end() ? nlohmann::json() : *description);
    if (!parsed) co_return fail("invalid WebRTC session description", std::move(parsed.error()));
    co_return std::move(*parsed);
  }
}

nlohmann::json fallback_signal(std::uint64_t seq, const std::string& reason) {
  return {
      {"type", "signal"},
      {"seq", seq},
      {"payload", {{"kind", fallback_kind}, {"transport", "encrypted-websocket-relay"}, {"reason", reason}}}};
}

asio::awaitable<Status> signal_fallback(SignalConnection& session, const std::string& reason) {
  co_return co_await session.send(fallback_signal(negotiation_fallback_seq, reason));
}

bool is_fallback_signal(const nlohmann::json& message) {
  return has_string(message, "type", "signal") && has_string(payload_of(message), "kind", fallback_kind);
}

std::string sanitized_reason(const Error& error) {
  const std::string& message = error.message();
  // The first match wins, and rewording an error changes its reason: "peer stopped during WebRTC
  // negotiation" from the wait above matches "stopped".
  if (message.contains("peer selected encrypted WebSocket fallback")) {
    return "peer selected encrypted WebSocket fallback";
  }
  if (message.contains("stopped")) return "peer stopped during transport negotiation";
  if (message.contains("timed out")) return "WebRTC negotiation timed out";
  return "WebRTC negotiation failed locally";
}

}  // namespace qx_remote_client_core::transport
