#include "agent/handle_input_message.hpp"

#include <nlohmann/json.hpp>

#include "agent/log_line.hpp"
#include "client_core/transport/relay_message.hpp"
#include "protocol/input_records.hpp"

namespace qx_remote_agent {

using qx_remote_protocol::InputEvent;
using qx_remote_protocol::Result;

Result<HandledInput> handle_input_message(const nlohmann::json& message,
                                          qx_remote_protocol::InputCipher& input_cipher, bool input_granted,
                                          std::uint16_t& selected_monitor) {
  const auto envelope = qx_remote_client_core::transport::require_input(message);
  if (!envelope) return HandledInput{};
  auto sealed = qx_remote_protocol::read_encrypted_input(*envelope);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto event = input_cipher.decrypt(*sealed);
  if (!event) return std::unexpected(event.error().to_error());

  // Decryption validated the index (below 32); frame production falls back to the first monitor
  // when it does not exist.
  if (const auto* selection = std::get_if<InputEvent::SelectMonitor>(&event->value)) {
    selected_monitor = selection->index;
    log_output("selected_monitor=" + std::to_string(selection->index));
    return HandledInput{.effect = InputEffect::MonitorSelected, .to_apply = std::nullopt};
  }
  // Asking for a key frame is part of viewing, like choosing the monitor.
  if (std::holds_alternative<InputEvent::KeyFrameRequest>(event->value))
    return HandledInput{.effect = InputEffect::KeyFrameRequested, .to_apply = std::nullopt};
  if (!input_granted) {
    log_error("remote_input_discarded=permission_not_granted");
    return HandledInput{};
  }
  return HandledInput{.effect = InputEffect::None, .to_apply = std::move(*event)};
}

}  // namespace qx_remote_agent
