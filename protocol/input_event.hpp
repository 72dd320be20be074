#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/protocol_error.hpp"

namespace qx_remote_protocol {

enum class PointerButton { Left, Right, Middle };

// One input from the controller. The JSON form is one object: "kind" first, then the kind's
// members in their fixed order.
struct InputEvent {
  struct PointerMove {
    std::uint16_t x = 0;  // 0 at the left edge of the target frame, 65535 at the right
    std::uint16_t y = 0;
    friend bool operator==(const PointerMove&, const PointerMove&) = default;
  };
  struct Button {
    PointerButton button = PointerButton::Left;
    bool pressed = false;
    friend bool operator==(const Button&, const Button&) = default;
  };
  struct Wheel {
    std::int16_t delta_x = 0;
    std::int16_t delta_y = 0;
    friend bool operator==(const Wheel&, const Wheel&) = default;
  };
  struct Key {
    std::uint16_t virtual_key = 0;  // Windows virtual-key code
    bool pressed = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct SelectMonitor {
    std::uint16_t index = 0;
    friend bool operator==(const SelectMonitor&, const SelectMonitor&) = default;
  };
  // Beyond the six kinds every peer knows: a controller that decodes the target's screen codec asks
  // for a key frame after a picture it could not decode. Only sent to a target whose frames show
  // that it speaks the codec, so a target that knows only the six kinds never sees it.
  struct KeyFrameRequest {
    friend bool operator==(const KeyFrameRequest&, const KeyFrameRequest&) = default;
  };
  using Value = std::variant<PointerMove, Button, Wheel, Key, Text, SelectMonitor, KeyFrameRequest>;

  Value value;

  // "pointer_move", "pointer_button", "wheel", "key", "text", "select_monitor" or "key_frame_request".
  std::string_view kind() const;
  // InvalidInput for text that is empty, longer than 64 characters, holds U+0000 or is not UTF-8,
  // and for a monitor index of 32 or more.
  ProtocolStatus validate() const;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Compact JSON with "kind" first; InvalidInput when the text member is not valid UTF-8.
ProtocolResult<std::string> write_input_event(const InputEvent& event);
// Any member order, unknown members ignored; a repeated member, a missing member, a wrong type, a
// number outside its type's range or an unknown kind is InvalidInput. Does not validate.
ProtocolResult<InputEvent> read_input_event(std::string_view text);

}  // namespace qx_remote_protocol
