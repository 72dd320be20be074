/*
 * Compiles the text of a generated keymap with libxkbcommon and presses its keys in an xkb state,
 * so the map is judged by the symbols and text a client would get. The tests look up a keycode by
 * keysym in the map, then hand that keycode to the compiled copy and compare what comes out. They
 * cover the fixed keys for virtual key codes, the modifiers and locks, and the spare keys that are
 * bound to other characters on demand. The compiled copy is a snapshot, so it has to be built
 * after the binds it is meant to show.
 */
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>
#include <vector>

#include "agent/input/generated_keymap.hpp"
#include "agent/input/virtual_key_keysyms.hpp"

namespace qx_remote_agent {
namespace {

// The generated map compiled as a compositor compiles it, with a state to press its keys in.
class CompiledKeymap {
 public:
  explicit CompiledKeymap(const GeneratedKeymap& keymap)
      : context_(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES), xkb_context_unref),
        keymap_(nullptr, xkb_keymap_unref),
        state_(nullptr, xkb_state_unref) {
    const std::string text = keymap.text();
    // The context has no include paths, so the text must compile on its own, without the system's
    // xkb data files.
    keymap_.reset(xkb_keymap_new_from_string(context_.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS));
    // After a failed compile the state stays null. Tests assert compiled() before calling the
    // other methods, which use these pointers unchecked.
    if (keymap_) state_.reset(xkb_state_new(keymap_.get()));
  }
  bool compiled() const { return state_ != nullptr; }
  // The first-level symbol of a key, as a client reads it with no modifier held.
  xkb_keysym_t base_keysym(std::uint32_t keycode) const {
    const xkb_keysym_t* keysyms = nullptr;
    // Reads layout 0, level 0. A key with no symbol there, or with several, gives 0, which is
    // XKB_KEY_NoSymbol.
    return xkb_keymap_key_get_syms_by_level(keymap_.get(), keycode, 0, 0, &keysyms) == 1 ? keysyms[0] : 0;
  }
  void key(std::uint32_t keycode, bool down) {
    xkb_state_update_key(state_.get(), keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  }
  std::string utf8(std::uint32_t keycode) const {
    char text[16] = {};
    xkb_state_key_get_utf8(state_.get(), keycode, text, sizeof text);
    return text;
  }
  bool active(const char* modifier) const {
    // The call returns -1 for a modifier name the map lacks; comparing with 1 makes that read as
    // inactive.
    return xkb_state_mod_name_is_active(state_.get(), modifier, XKB_STATE_MODS_EFFECTIVE) == 1;
  }

 private:
  // Each of these is made from the one before, so the declaration order sets both construction and
  // the reverse order of release.
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context_;
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap_;
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state_;
};

// A missing keysym fails the test but doesn't stop it: the caller goes on with keycode 0.
std::uint32_t keycode_of(const GeneratedKeymap& keymap, std::uint32_t keysym) {
  const auto keycode = keymap.keycode(keysym);
  EXPECT_TRUE(keycode) << std::hex << keysym;
  return keycode.value_or(0);
}

TEST(GeneratedKeymap, EveryVirtualKeyHasAKeyOfItsOwn) {
  const GeneratedKeymap keymap;
  CompiledKeymap compiled(keymap);
  ASSERT_TRUE(compiled.compiled()) << keymap.text();
  // The counter is wider than a byte because a uint8_t would wrap after 0xFF and never end the
  // loop.
  for (std::uint16_t virtual_key = 0; virtual_key <= 0xFF; ++virtual_key) {
    const auto keysym = keysym_for_virtual_key(virtual_key);
    if (!keysym) continue;
    EXPECT_EQ(compiled.base_keysym(keycode_of(keymap, *keysym)), *keysym) << virtual_key;
  }
}

TEST(GeneratedKeymap, ModifierKeysGiveWhatAUsKeyboardGives) {
  const GeneratedKeymap keymap;
  struct Case {
    std::uint32_t modifier;  // held (or, for the locks, pressed and released) first; 0 for none
    std::uint32_t keysym;
    const char* text;
    const char* active;
  };
  const Case cases[] = {
      {0, XKB_KEY_a, "a", nullptr},
      {XKB_KEY_Shift_L, XKB_KEY_a, "A", XKB_MOD_NAME_SHIFT},
      {XKB_KEY_Shift_R, XKB_KEY_1, "!", XKB_MOD_NAME_SHIFT},
      {XKB_KEY_Shift_L, XKB_KEY_semicolon, ":", XKB_MOD_NAME_SHIFT},
      {XKB_KEY_Shift_L, XKB_KEY_less, ">", XKB_MOD_NAME_SHIFT},
      {XKB_KEY_Caps_Lock, XKB_KEY_q, "Q", XKB_MOD_NAME_CAPS},
      {XKB_KEY_Caps_Lock, XKB_KEY_5, "5", XKB_MOD_NAME_CAPS},
      {XKB_KEY_Control_R, XKB_KEY_c, "\x03", XKB_MOD_NAME_CTRL},
      {XKB_KEY_Alt_L, XKB_KEY_x, "x", XKB_MOD_NAME_ALT},
      {XKB_KEY_Super_L, XKB_KEY_x, "x", XKB_MOD_NAME_LOGO},
      {XKB_KEY_Num_Lock, XKB_KEY_KP_5, "5", XKB_MOD_NAME_NUM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh state for each case, so a lock left on by one can't change the text of the next.
    CompiledKeymap compiled(keymap);
    ASSERT_TRUE(compiled.compiled());
    const bool lock = c.modifier == XKB_KEY_Caps_Lock || c.modifier == XKB_KEY_Num_Lock;
    if (c.modifier != 0) compiled.key(keycode_of(keymap, c.modifier), true);
    // A lock stays active after its key is released, so the text below is read with no key down.
    if (lock) compiled.key(keycode_of(keymap, c.modifier), false);
    EXPECT_EQ(compiled.utf8(keycode_of(keymap, c.keysym)), c.text);
    if (c.active != nullptr) {
      EXPECT_TRUE(compiled.active(c.active));
    }
    // Held modifiers must end with their key. Each row with a modifier also names an active one,
    // so c.active isn't null here.
    if (c.modifier != 0 && !lock) {
      compiled.key(keycode_of(keymap, c.modifier), false);
      EXPECT_FALSE(compiled.active(c.active));
    }
  }
}

TEST(GeneratedKeymap, TextBindsSpareKeysAndKeepsThem) {
  GeneratedKeymap keymap;
  // XKB_KEY_A is looked up as a symbol of its own: its key must type "A" with no Shift held.
  const std::vector<std::uint32_t> text = {xkb_utf32_to_keysym(U'é'), xkb_utf32_to_keysym(U'€'),
                                           xkb_utf32_to_keysym(U'😀'), xkb_utf32_to_keysym(U'ß'), XKB_KEY_A};
  EXPECT_TRUE(keymap.bind(text, {}));
  CompiledKeymap compiled(keymap);
  ASSERT_TRUE(compiled.compiled()) << keymap.text();
  const char* expected[] = {"é", "€", "😀", "ß", "A"};
  for (std::size_t i = 0; i < text.size(); ++i)
    EXPECT_EQ(compiled.utf8(keycode_of(keymap, text[i])), expected[i]);
  // Keys already on the map, and symbols bound before, change nothing.
  const std::vector<std::uint32_t> again = {XKB_KEY_a, XKB_KEY_space, text[0], text[2]};
  // False means the map did not change, so a compiled copy would still be current.
  EXPECT_FALSE(keymap.bind(again, {}));
}

TEST(GeneratedKeymap, AFullMapRebindsTheLeastRecentlyUsedSpareKeyThatIsNotHeld) {
  GeneratedKeymap keymap;
  std::set<std::uint32_t> fixed;
  // A set, because virtual keys that share a keysym also share one key and must count once.
  for (std::uint16_t virtual_key = 0; virtual_key <= 0xFF; ++virtual_key)
    if (const auto keysym = keysym_for_virtual_key(virtual_key)) fixed.insert(*keysym);
  // Both end keycodes are usable, hence the + 1: a range of 10 to 19 with 4 fixed symbols would
  // leave 6 spare.
  const std::size_t spare = GeneratedKeymap::last_keycode - GeneratedKeymap::first_keycode + 1 - fixed.size();
  ASSERT_GT(spare, 64u) << "a whole text event must fit the spare keys";
  // Fill every spare key with a CJK character, one bind at a time: the first is the oldest.
  std::vector<std::uint32_t> bound;
  for (char32_t code_point = 0x4E00; bound.size() < spare; ++code_point) {
    bound.push_back(xkb_utf32_to_keysym(code_point));
    // Binding one symbol per call gives each its own age, which the eviction order below relies
    // on.
    EXPECT_TRUE(keymap.bind(std::span(&bound.back(), 1), {}));
  }
  for (const std::uint32_t keysym : bound) EXPECT_TRUE(keymap.keycode(keysym));
  // The oldest is held down; typing the second oldest again makes it recent.
  const std::uint32_t held = keycode_of(keymap, bound[0]);
  const std::uint32_t reused[] = {bound[1]};
  // Nothing is rebound, yet the call still counts as a use and moves bound[1] to the recent end.
  EXPECT_FALSE(keymap.bind(reused, {}));
  const std::uint32_t fresh[] = {xkb_utf32_to_keysym(U'Ω'), xkb_utf32_to_keysym(U'Ж')};
  // The second argument of bind lists keycodes, not keysyms.
  const std::uint32_t keep[] = {held};
  // Two new symbols need two keys: bound[0] is skipped as held and bound[1] is now the newest, so
  // bound[2] and bound[3] give up theirs.
  EXPECT_TRUE(keymap.bind(fresh, keep));
  EXPECT_TRUE(keymap.keycode(bound[0]));
  EXPECT_TRUE(keymap.keycode(bound[1]));
  EXPECT_FALSE(keymap.keycode(bound[2]));
  EXPECT_FALSE(keymap.keycode(bound[3]));
  CompiledKeymap compiled(keymap);
  ASSERT_TRUE(compiled.compiled());
  EXPECT_EQ(compiled.utf8(keycode_of(keymap, fresh[0])), "Ω");
  EXPECT_EQ(compiled.utf8(keycode_of(keymap, fresh[1])), "Ж");
}

}  // namespace
}  // namespace qx_remote_agent
