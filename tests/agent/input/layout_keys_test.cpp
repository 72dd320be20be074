#include "agent/input/layout_keys.hpp"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qx_remote_agent {
namespace {

// A layout's keyboard map as a compositor hands it to its clients: compiled from names, as text.
std::string keymap_text(const char* layout) {
  const std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref);
  const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
  const std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
  if (!keymap) return {};
  char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string copy(text);
  std::free(text);
  return copy;
}

TEST(LayoutKeysTest, FindsTheKeyAndLevelThatTypeASymbolOnTheLayoutAndNothingOffIt) {
  struct Case {
    const char* layout;
    std::uint32_t keysym;
    std::optional<LayoutKey> expected;
  };
  const Case cases[] = {
      {"us", XKB_KEY_a, LayoutKey{KEY_A, 0}},
      {"us", XKB_KEY_A, LayoutKey{KEY_A, 1}},
      {"us", XKB_KEY_question, LayoutKey{KEY_SLASH, 1}},
      {"us", XKB_KEY_Return, LayoutKey{KEY_ENTER, 0}},
      {"us", XKB_KEY_Shift_L, LayoutKey{KEY_LEFTSHIFT, 0}},
      {"us", XKB_KEY_eacute, std::nullopt},
      {"us", XKB_KEY_Cyrillic_zhe, std::nullopt},
      // German: y and z swapped, @ with AltGr, ¿ with Shift+AltGr on the ß key.
      {"de", XKB_KEY_z, LayoutKey{KEY_Y, 0}},
      {"de", XKB_KEY_question, LayoutKey{KEY_MINUS, 1}},
      {"de", XKB_KEY_at, LayoutKey{KEY_Q, 2}},
      {"de", XKB_KEY_questiondown, LayoutKey{KEY_MINUS, 3}},
      // The map's extra AltGr key (<LVL3>, evdev 84) comes before the right Alt key.
      {"de", XKB_KEY_ISO_Level3_Shift, LayoutKey{84, 0}},
      {"de", XKB_KEY_eacute, std::nullopt},
      {"ru", XKB_KEY_Cyrillic_zhe, LayoutKey{KEY_SEMICOLON, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " keysym " + std::to_string(c.keysym));
    const auto layout = LayoutKeys::from_keymap(keymap_text(c.layout));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->find(c.keysym), c.expected);
  }
}

TEST(LayoutKeysTest, AMapThatDoesNotCompileGivesNoLayout) {
  EXPECT_FALSE(LayoutKeys::from_keymap(""));
  EXPECT_FALSE(LayoutKeys::from_keymap("xkb_keymap { nonsense"));
}

}  // namespace
}  // namespace qx_remote_agent
