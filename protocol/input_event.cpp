/*
 * Writes controller inputs as compact JSON, reads them back and checks their content. Writing
 * visits the variant and appends members by hand, which keeps "kind" in front and the order fixed.
 * Reading parses strictly, then uses "kind" to decide which members to fetch and which alternative
 * to build. Reading and validating are separate steps: a parsed event can still hold text or a
 * monitor index that validate refuses, so a receiver has to call both.
 */
#include "protocol/input_event.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

#include "protocol/json_members.hpp"
#include "protocol/json_text.hpp"
#include "protocol/strict_json.hpp"

namespace qx_remote_protocol {
namespace {

// Indexed by the variant's index, so the order must match the alternatives of InputEvent::Value:
// Wheel is the third, index 2, and gives "wheel". The reader compares against its own literals, so
// a renamed or added kind has to change there as well.
constexpr std::array<std::string_view, 7> kKindNames = {
    "pointer_move", "pointer_button", "wheel", "key", "text", "select_monitor", "key_frame_request"};
// Positions equal the PointerButton values, and both writer and reader convert by position.
// Reordering either the enum or this table alone would swap buttons silently.
constexpr std::array<std::string_view, 3> kButtonNames = {"left", "right", "middle"};
constexpr std::size_t kMaxTextCharacters = 64;
constexpr std::uint16_t kMonitorLimit = 32;

// Counts Unicode scalar values; the text must already be valid UTF-8.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Bytes of the form 10xxxxxx continue a character and are skipped. "é" is C3 A9: C3 is counted
    // and A9 is not, giving one character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool is_valid_text(std::string_view text) {
  // The UTF-8 check has to come before the count below, which relies on well-formed text. The
  // limit is in characters, not bytes: 64 characters of four bytes each, 256 bytes in all, still
  // pass.
  if (text.empty() || !is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return false;
  return count_characters(text) <= kMaxTextCharacters;
}

// Writes "kind" first and then the members in their fixed order.
class EventWriter {
 public:
  // Leaves the object open for finish to close. Since "kind" is already in place, open_member can
  // put a comma before each further member without tracking whether it is the first.
  explicit EventWriter(std::string_view kind) {
    text_ = "{\"kind\":";
    append_json_string(text_, kind);
  }
  void integer(std::string_view name, std::int64_t value) {
    open_member(name);
    // The longest 64-bit value, the minimum with its sign, takes 20 characters, so the conversion
    // cannot run out of room and its error code is not checked.
    char buffer[24];
    text_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  }
  void boolean(std::string_view name, bool value) {
    open_member(name);
    text_ += value ? "true" : "false";
  }
  // False means the value was not valid UTF-8. The buffer then ends in a half-written member, so
  // the caller must drop the writer's text instead of finishing it.
  bool string(std::string_view name, std::string_view value) {
    open_member(name);
    return append_json_string(text_, value);
  }
  std::string finish() {
    // Gives the buffer away, so this is the last call on a writer.
    text_ += '}';
    return std::move(text_);
  }

 private:
  void open_member(std::string_view name) {
    text_ += ',';
    append_json_string(text_, name);
    text_ += ':';
  }
  std::string text_;
};

// Merges several lambdas into one callable, from which std::visit picks the overload matching the
// alternative held.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// The reader reports every failure as InvalidInput, so the members' error details are not kept.
std::optional<InputEvent::Value> read_value(const nlohmann::json& record, std::string_view kind) {
  if (kind == "pointer_move") {
    const auto x = integer_member<std::uint16_t>(record, "x");
    const auto y = integer_member<std::uint16_t>(record, "y");
    if (!x || !y) return std::nullopt;
    return InputEvent::PointerMove{*x, *y};
  }
  if (kind == "pointer_button") {
    const auto button = string_member(record, "button");
    const auto pressed = bool_member(record, "pressed");
    if (!button || !pressed) return std::nullopt;
    // The match is exact and case-sensitive, and the position found becomes the enum value:
    // "right" is at 1, which is PointerButton::Right.
    const auto found = std::ranges::find(kButtonNames, *button);
    if (found == kButtonNames.end()) return std::nullopt;
    return InputEvent::Button{static_cast<PointerButton>(found - kButtonNames.begin()), *pressed};
  }
  if (kind == "wheel") {
    // Out-of-range numbers are refused, not wrapped: 40000 exceeds the 16-bit signed maximum of
    // 32767 and makes the whole event fail.
    const auto delta_x = integer_member<std::int16_t>(record, "delta_x");
    const auto delta_y = integer_member<std::int16_t>(record, "delta_y");
    if (!delta_x || !delta_y) return std::nullopt;
    return InputEvent::Wheel{*delta_x, *delta_y};
  }
  if (kind == "key") {
    const auto virtual_key = integer_member<std::uint16_t>(record, "virtual_key");
    const auto pressed = bool_member(record, "pressed");
    if (!virtual_key || !pressed) return std::nullopt;
    return InputEvent::Key{*virtual_key, *pressed};
  }
  if (kind == "text") {
    auto text = string_member(record, "text");
    if (!text) return std::nullopt;
    return InputEvent::Text{std::move(*text)};
  }
  if (kind == "select_monitor") {
    const auto index = integer_member<std::uint16_t>(record, "index");
    if (!index) return std::nullopt;
    return InputEvent::SelectMonitor{*index};
  }
  if (kind == "key_frame_request") return InputEvent::KeyFrameRequest{};
  return std::nullopt;
}

}  // namespace

std::string_view InputEvent::kind() const {
  return kKindNames[value.index()];
}

ProtocolStatus InputEvent::validate() const {
  // The generic lambda accepts the alternatives without an overload of their own, whose fields may
  // take any value of their types. A new kind therefore passes unchecked until it gets its own
  // overload here.
  const bool valid =
      std::visit(Overloaded{[](const Text& event) { return is_valid_text(event.text); },
                            [](const SelectMonitor& event) { return event.index < kMonitorLimit; },
                            [](const auto&) { return true; }},
                 value);
  if (!valid) return protocol_failure(ProtocolError::Kind::InvalidInput);
  return {};
}

ProtocolResult<std::string> write_input_event(const InputEvent& event) {
  EventWriter writer(event.kind());
  // There is no catch-all here, so an alternative added to the variant does not compile until its
  // members are written out.
  const bool written =
      std::visit(Overloaded{[&](const InputEvent::PointerMove& move) {
                              writer.integer("x", move.x);
                              writer.integer("y", move.y);
                              return true;
                            },
                            [&](const InputEvent::Button& button) {
                              // The result can be ignored because the button names are plain
                              // ASCII; only the text event can fail to be written.
                              writer.string("button", kButtonNames[static_cast<int>(button.button)]);
                              writer.boolean("pressed", button.pressed);
                              return true;
                            },
                            [&](const InputEvent::Wheel& wheel) {
                              writer.integer("delta_x", wheel.delta_x);
                              writer.integer("delta_y", wheel.delta_y);
                              return true;
                            },
                            [&](const InputEvent::Key& key) {
                              writer.integer("virtual_key", key.virtual_key);
                              writer.boolean("pressed", key.pressed);
                              return true;
                            },
                            [&](const InputEvent::Text& text) { return writer.string("text", text.text); },
                            [&](const InputEvent::SelectMonitor& select) {
                              writer.integer("index", select.index);
                              return true;
                            },
                            [](const InputEvent::KeyFrameRequest&) { return true; }},
                 event.value);
  if (!written) return protocol_failure(ProtocolError::Kind::InvalidInput);
  return writer.finish();
}

ProtocolResult<InputEvent> read_input_event(std::string_view text) {
  auto record = parse_json_strict(text);
  if (!record) return protocol_failure(ProtocolError::Kind::InvalidInput);
  auto kind = string_member(*record, "kind");
  if (!kind) return protocol_failure(ProtocolError::Kind::InvalidInput);
  auto value = read_value(*record, *kind);
  if (!value) return protocol_failure(ProtocolError::Kind::InvalidInput);
  return InputEvent{std::move(*value)};
}

}  // namespace qx_remote_protocol
