#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "protocol/error.hpp"
#include "protocol/input_cipher.hpp"

namespace qx_remote_agent {

// What an input message changed for the session.
enum class InputEffect { None, MonitorSelected, KeyFrameRequested };

struct HandledInput {
  InputEffect effect = InputEffect::None;
  // Pointer, button, wheel, key or text input for the desktop: only when input was granted.
  std::optional<qx_remote_protocol::InputEvent> to_apply;
};

// One message from the controller where input may arrive. Anything that is not an input message
// is ignored. An input message that cannot be read or opened (forged, replayed, out of order,
// invalid) is an error that ends the session. A monitor selection is stored in `selected_monitor`
// and logged; a key frame request (only from a controller that decodes the screen codec) is handed
// back; other events are handed back to be applied when input was granted, and otherwise reported
// as discarded.
qx_remote_protocol::Result<HandledInput> handle_input_message(const nlohmann::json& message,
                                                              qx_remote_protocol::InputCipher& input_cipher,
                                                              bool input_granted,
                                                              std::uint16_t& selected_monitor);

}  // namespace qx_remote_agent
