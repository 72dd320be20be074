// What a hostile control plane or peer can hand the client as JSON: the control plane's records,
// relay messages and session descriptions. Each reader either accepts or names what it refused;
// none may crash, throw or read out of bounds.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client_core/api/records.hpp"
#include "client_core/transport/relay_message.hpp"
#include "client_core/transport/session_description.hpp"
#include "protocol/strict_json.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

template <typename Result>
void check_refusal_is_named(const Result& result) {
  if (!result) QX_FUZZ_CHECK(!result.error().to_string().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace api = qx_remote_client_core::api;
  namespace transport = qx_remote_client_core::transport;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Parsed as the client parses control-plane answers and socket messages.
  const auto parsed = qx_remote_protocol::parse_json_bounded(text);
  if (!parsed) return 0;
  const nlohmann::json& value = *parsed;

  check_refusal_is_named(api::read_pending_session(value));
  check_refusal_is_named(api::read_pending_sessions(value));
  check_refusal_is_named(api::read_turn_credential(value));
  check_refusal_is_named(api::read_session_accepted(value));
  check_refusal_is_named(api::read_address_book(value));
  check_refusal_is_named(transport::parse_session_description(value));
  check_refusal_is_named(transport::require_frame(value));
  check_refusal_is_named(transport::require_input(value));

  // A session description that was accepted writes back to the same description.
  if (const auto description = transport::parse_session_description(value)) {
    const auto again = transport::parse_session_description(transport::to_json(*description));
    QX_FUZZ_CHECK(again && again->type == description->type && again->sdp == description->sdp);
  }
  return 0;
}
