/*
 * Pins down the control plane's input checks and the text forms it generates. Tables of accepted
 * and refused texts drive the identifier and display name checks, while generated identifiers are
 * fed back into the same checks, so generator and validator cannot drift apart. Permission lists
 * and UTC time formatting are compared with fixed results.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "control_plane/random_identifiers.hpp"
#include "control_plane/rfc3339.hpp"
#include "control_plane/validation.hpp"

namespace qx_remote_control_plane {
namespace {

TEST(Identifiers, ShapesAreCheckedExactly) {
  struct Case {
    std::string text;
    bool device_id;
    bool uuid;
    bool pairing_code;
  };
  // No text fits more than one shape. Most refused ones are one step away from a valid one: lower
  // case, a digit in place of the last letter, one character too many, or another separator.
  const std::vector<Case> cases{
      {"ABC-123-456D", true, false, false},
      {"abc-123-456d", false, false, false},
      {"ABC-123-4567", false, false, false},
      {"ABC-123-456DE", false, false, false},
      {"AB1-123-456D", false, false, false},
      {"ABC_123_456D", false, false, false},
      {"7d444840-9dc0-11d1-b245-5ffdce74fad2", false, true, false},
      {"7D444840-9DC0-11D1-B245-5FFDCE74FAD2", false, false, false},
      {"7d4448409dc011d1b2455ffdce74fad2", false, false, false},
      {"7d444840-9dc0-11d1-b245-5ffdce74fad", false, false, false},
      {"../../../etc/passwd", false, false, false},
      {"01234567", false, false, true},
      {"0123456", false, false, false},
      {"012345678", false, false, false},
      {"0123 4567", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_device_id(c.text), c.device_id) << c.text;
    EXPECT_EQ(is_uuid(c.text), c.uuid) << c.text;
    EXPECT_EQ(is_pairing_code(c.text), c.pairing_code) << c.text;
  }
}

TEST(Identifiers, GeneratedIdentifiersHaveTheirShapes) {
  // The output is random, so one sample could pass by luck; each round draws fresh values.
  for (int i = 0; i < 200; ++i) {
    const std::string device_id = generate_device_id();
    EXPECT_TRUE(is_device_id(device_id)) << device_id;
    // Generated ids leave out I, L and O, which is stricter than what this test asks of
    // is_device_id.
    EXPECT_EQ(device_id.find_first_of("ILO"), std::string::npos) << device_id;
    const std::string uuid = random_uuid();
    EXPECT_TRUE(is_uuid(uuid)) << uuid;
    // Index 14 is the version digit: eight characters, a hyphen, four characters and another
    // hyphen come before it.
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_TRUE(is_pairing_code(random_pairing_code()));
    EXPECT_EQ(random_ticket().size(), 43u);
  }
}

TEST(CleanName, TrimsAndCountsCharactersNotBytes) {
  std::string two_byte_characters;
  // Each "é" takes two bytes in UTF-8, so this name has 64 characters in 128 bytes. It must pass,
  // while one more character must fail; a limit counted in bytes would refuse both.
  for (int i = 0; i < 64; ++i) two_byte_characters += "é";
  struct Case {
    std::string text;
    std::optional<std::string> cleaned;
  };
  // After trimming and length come control characters, including U+0085 written as two bytes, and
  // then malformed UTF-8: a cut-off sequence, an overlong form and an encoded surrogate. Refusal
  // means no name at all, not a repaired one.
  const std::vector<Case> cases{
      {"  Laptop \t", "Laptop"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), std::nullopt},
      {two_byte_characters, two_byte_characters},
      {two_byte_characters + "e", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"tab\tinside", std::nullopt},
      {"bell\x07", std::nullopt},
      {"del\x7f", std::nullopt},
      {"c1 \xc2\x85 control", std::nullopt},
      {"broken \xc3", std::nullopt},
      {"overlong \xc0\xaf", std::nullopt},
      {"surrogate \xed\xa0\x80", std::nullopt},
      {"Büro ☃ 🖥", "Büro ☃ 🖥"},
      // Format characters: reordering, joining or invisible, so a name could pass for another.
      {"Helpdesk \u202Etroppus", std::nullopt},
      {"isolate \u2067name\u2069", std::nullopt},
      {"mark \u200F", std::nullopt},
      {"zero\u200Bwidth", std::nullopt},
      {"soft\u00ADhyphen", std::nullopt},
      {"tag \U000E0041", std::nullopt},
      {"line \u2028separator", std::nullopt},
      // What only a toolkit would read specially stays a name: the window draws it as text.
      {"Payroll PC — Online  [ABC-123-456D]##", "Payroll PC — Online  [ABC-123-456D]##"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_name(c.text), c.cleaned) << c.text;
}

TEST(Permissions, NeedScreenViewAndAllowOnlyRemoteInputBesides) {
  using nlohmann::json;
  // Braces build a JSON array with one element, whereas json("screen_view") in the list below is a
  // bare string and must be refused.
  EXPECT_EQ(read_permissions(json{"screen_view"}), (std::vector<std::string>{"screen_view"}));
  EXPECT_EQ(read_permissions(json{"remote_input", "screen_view"}),
            (std::vector<std::string>{"remote_input", "screen_view"}));
  // Refused are an empty list, a list without screen_view, repeats, unknown names, elements that
  // are not strings, and values that are not arrays.
  for (const json& bad : {json::array(), json{"remote_input"}, json{"screen_view", "screen_view"},
                          json{"screen_view", "files"}, json{"screen_view", 1}, json("screen_view"),
                          json(nullptr), json{"screen_view", "remote_input", "screen_view"}}) {
    EXPECT_FALSE(read_permissions(bad)) << bad;
  }
}

TEST(Rfc3339, WritesUtcSeconds) {
  EXPECT_EQ(format_rfc3339(0), "1970-01-01T00:00:00Z");
  // 1800000000 seconds are 20833 whole days and 28800 seconds, which gives 08:00:00.
  EXPECT_EQ(format_rfc3339(1800000000), "2027-01-15T08:00:00Z");
}

}  // namespace
}  // namespace qx_remote_control_plane
