/*
 * Converts input events to JSON text and back, and checks which events count as valid. Writing has
 * one fixed member order, while reading accepts members in any order but is strict about types,
 * ranges and repeats. Validation is a separate step on the event itself, covering text length,
 * character content and the monitor index. Failures in all three come back as InvalidInput.
 */
#include "protocol/input_event.hpp"

#include <gtest/gtest.h>

namespace qx_remote_protocol {
namespace {

using Kind = ProtocolError::Kind;

TEST(InputEventJson, WritesKindFirstThenMembersInTheirOrder) {
  struct Case {
    InputEvent event;
    std::string_view text;
  };
  // The numbers sit at the edges of their fields where that matters, such as 65535 and 32767. The
  // text case shows which characters are escaped: the quote, the backslash and the newline are,
  // while the slash, the two-byte character and 0x7F are written as they are.
  const Case cases[] = {
      {{InputEvent::PointerMove{0, 65535}}, R"({"kind":"pointer_move","x":0,"y":65535})"},
      {{InputEvent::Button{PointerButton::Left, true}},
       R"({"kind":"pointer_button","button":"left","pressed":true})"},
      {{InputEvent::Button{PointerButton::Middle, false}},
       R"({"kind":"pointer_button","button":"middle","pressed":false})"},
      {{InputEvent::Wheel{-120, 32767}}, R"({"kind":"wheel","delta_x":-120,"delta_y":32767})"},
      {{InputEvent::Key{0x0D, false}}, R"({"kind":"key","virtual_key":13,"pressed":false})"},
      {{InputEvent::Text{"a\"\\/\n\xc3\xa9\x7f"}},
       "{\"kind\":\"text\",\"text\":\"a\\\"\\\\/\\n\xc3\xa9\x7f\"}"},
      {{InputEvent::SelectMonitor{31}}, R"({"kind":"select_monitor","index":31})"},
      {{InputEvent::KeyFrameRequest{}}, R"({"kind":"key_frame_request"})"},
  };
  for (const auto& c : cases) {
    auto text = write_input_event(c.event);
    ASSERT_TRUE(text.has_value()) << c.text;
    EXPECT_EQ(*text, c.text);
    auto read = read_input_event(*text);
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(*read, c.event) << c.text;
  }
}

TEST(InputEventJson, ReadsAnyMemberOrderAndIgnoresUnknownMembers) {
  // The kind comes last, so the reader cannot choose the event type while it is still passing over
  // the first members.
  auto event =
      read_input_event(R"({"pressed":true,"extra":{"a":[1]},"button":"right","kind":"pointer_button"})");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(*event, (InputEvent{InputEvent::Button{PointerButton::Right, true}}));
}

TEST(InputEventJson, RejectsWhatCannotBeRead) {
  // Numbers must be integers that fit the field: 70000, -1 and 1.5 are no pointer coordinates, and
  // a wheel delta ends at -32768 and 32767. Button names are case-sensitive, and 1 does not stand
  // for true. Repeated members are refused even when their values agree in type, because two
  // readers could pick different ones.
  const std::string_view unreadable[] = {
      R"({"kind":"pointer_move","x":70000,"y":0})",
      R"({"kind":"pointer_move","x":-1,"y":0})",
      R"({"kind":"pointer_move","x":1.5,"y":0})",
      R"({"kind":"pointer_move","x":1})",
      R"({"kind":"wheel","delta_x":-32769,"delta_y":0})",
      R"({"kind":"wheel","delta_x":0,"delta_y":32768})",
      R"({"kind":"key","virtual_key":65536,"pressed":true})",
      R"({"kind":"key","virtual_key":13,"pressed":1})",
      R"({"kind":"pointer_button","button":"back","pressed":true})",
      R"({"kind":"pointer_button","button":"Left","pressed":true})",
      R"({"kind":"select_monitor","index":"1"})",
      R"({"kind":"text"})",
      R"({"kind":"scroll","x":1})",
      R"({"x":1,"y":2})",
      R"({"kind":"select_monitor","index":1,"index":2})",
      R"({"kind":"text","kind":"key","text":"a"})",
      R"(["kind","select_monitor"])",
      R"({"kind":"select_monitor","index":1)",
      "",
  };
  for (const auto text : unreadable) {
    auto event = read_input_event(text);
    ASSERT_FALSE(event.has_value()) << text;
    EXPECT_EQ(event.error().kind(), Kind::InvalidInput) << text;
  }
}

TEST(InputEventValidation, TextLengthIsCountedInCharactersAndMonitorIndexIsBelow32) {
  std::string cyrillic;
  // Two bytes for one character: 64 of them are 128 bytes, so a limit counted in bytes would
  // refuse this text.
  for (int i = 0; i < 64; ++i) cyrillic += "\xd0\x96";
  std::string emoji;
  // Four bytes for one character, 256 bytes in all, and still within the limit of 64.
  for (int i = 0; i < 64; ++i) emoji += "\xf0\x9f\x98\x80";
  struct Case {
    std::string_view name;
    InputEvent event;
    bool valid;
  };
  // The U+0000 case passes its length of 3 explicitly; built from the literal alone, the string
  // would end at the zero byte and become a valid "a".
  const Case cases[] = {
      {"one character", {InputEvent::Text{"a"}}, true},
      {"64 ASCII", {InputEvent::Text{std::string(64, 'x')}}, true},
      {"64 two-byte characters", {InputEvent::Text{cyrillic}}, true},
      {"64 four-byte characters", {InputEvent::Text{emoji}}, true},
      {"empty", {InputEvent::Text{""}}, false},
      {"65 characters", {InputEvent::Text{std::string(65, 'x')}}, false},
      {"65 two-byte characters", {InputEvent::Text{cyrillic + "\xd0\x96"}}, false},
      {"U+0000", {InputEvent::Text{std::string("a\0b", 3)}}, false},
      {"not UTF-8", {InputEvent::Text{"\xff"}}, false},
      {"monitor 0", {InputEvent::SelectMonitor{0}}, true},
      {"monitor 31", {InputEvent::SelectMonitor{31}}, true},
      {"monitor 32", {InputEvent::SelectMonitor{32}}, false},
      {"any pointer position", {InputEvent::PointerMove{65535, 65535}}, true},
      {"any wheel delta", {InputEvent::Wheel{-32768, 32767}}, true},
  };
  for (const auto& c : cases) {
    auto status = c.event.validate();
    EXPECT_EQ(status.has_value(), c.valid) << c.name;
    // A valid event has no error to read, so the kind is checked only after a failure.
    if (!status) {
      EXPECT_EQ(status.error().kind(), Kind::InvalidInput) << c.name;
    }
  }
}

TEST(InputEventJson, TextThatIsNotUtf8CannotBeWritten) {
  // 0xC3 announces a two-byte character, but the text ends there. The writer must return an error
  // for it and not put broken bytes into the JSON.
  auto text = write_input_event({InputEvent::Text{"a\xc3"}});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), Kind::InvalidInput);
}

}  // namespace
}  // namespace qx_remote_protocol
