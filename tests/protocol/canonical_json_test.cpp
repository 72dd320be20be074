/*
 * Checks that a JSON document becomes one exact text, with members sorted, no spaces and fixed
 * escapes, or an error when it has no such form. Tables give the expected text or the reason for
 * refusal. Two loops then slide special and invalid bytes through long strings, to reach each
 * alignment of the scan. The document library's own parser and writer act as the reference where a
 * fixed text is not spelled out.
 */
#include "protocol/canonical_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx_remote_protocol {
namespace {

using nlohmann::json;

// Serves both tables. The rejection test leaves canonical empty and does not read it.
struct Case {
  std::string_view name;
  json value;
  std::string_view canonical;
};

TEST(CanonicalJson, WritesTheCanonicalText) {
  // Key order goes by byte: "Z" (0x5A) comes before "a" (0x61), "aa" after its prefix "a", and the
  // two-byte key starting with 0xC3 after all ASCII. The control string that begins with NUL needs
  // its explicit length of 4, or it would be empty.
  const Case cases[] = {
      {"members reordered, no spaces", json{{"b", 1}, {"a", "x"}}, R"({"a":"x","b":1})"},
      {"nested objects in arrays reordered, array order kept",
       json::parse(R"({"z":[{"d":true,"c":null},2,[{"y":1,"x":0}]],"a":{}})"),
       R"({"a":{},"z":[{"c":null,"d":true},2,[{"x":0,"y":1}]]})"},
      {"keys in UTF-8 byte order", json{{"aa", 3}, {"a", 2}, {"Z", 1}, {"\xc3\xa9", 5}, {"z", 4}},
       "{\"Z\":1,\"a\":2,\"aa\":3,\"z\":4,\"\xc3\xa9\":5}"},
      {"null", json(nullptr), "null"},
      {"literals", json::array({true, false, nullptr}), "[true,false,null]"},
      {"empty containers", json{{"a", json::array()}, {"b", json::object()}}, R"({"a":[],"b":{}})"},
      {"control escapes", json("\n\t\x1f"), R"("\n\t\u001f")"},
      {"short escapes", json("\"\\\b\f\r"), R"("\"\\\b\f\r")"},
      {"other controls lowercase", json(std::string("\x00\x01\x0b\x1a", 4)), R"("\u0000\u0001\u000b\u001a")"},
      {"slash, DEL and non-ASCII raw", json("/\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
       "\"/\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"escapes in keys", json{{"a\nb", 1}}, R"({"a\nb":1})"},
      {"integer extremes",
       json::array({json(std::numeric_limits<std::int64_t>::min()),
                    json(std::numeric_limits<std::uint64_t>::max()), json(0), json(-1)}),
       "[-9223372036854775808,18446744073709551615,0,-1]"},
      {"shortest round-trip doubles", json::array({0.1, 1.5, -2.25, 1e300, 5e-324}),
       "[0.1,1.5,-2.25,1e+300,5e-324]"},
  };
  for (const auto& c : cases) {
    auto text = canonical_json(c.value);
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(*text, c.canonical) << c.name;
  }
}

// The writer skips plain ASCII a word at a time: every special byte must be found wherever it
// falls in a word. The document type's own writer escapes strings the same way and serves as oracle.
TEST(CanonicalJson, FindsSpecialCharactersAtEveryPositionOfLongStrings) {
  const std::string specials[] = {"\"",
                                  "\\",
                                  "\x01",
                                  "\x1f",
                                  "\n",
                                  "\x7f",
                                  "/",
                                  "\xc3\xa9",
                                  "\xe2\x82\xac",
                                  "\xf0\x9f\x98\x80",
                                  std::string(1, '\0')};
  // Twenty positions reach each offset of an 8-byte word at least twice, and a multi-byte
  // character also gets to straddle two words.
  for (std::size_t position = 0; position < 20; ++position) {
    for (const auto& special : specials) {
      // Rebuilt for each case, so exactly one special sequence sits among 24 plain letters.
      std::string text(24, 'a');
      text.insert(position, special);
      const json value(text);
      EXPECT_EQ(canonical_json(value).value(), value.dump()) << position << " " << special;
    }
  }
}

TEST(CanonicalJson, FindsInvalidUtf8AtEveryPositionOfLongStrings) {
  for (std::size_t position = 0; position < 20; ++position) {
    // These are a lone continuation byte, a byte that UTF-8 never uses, a lead byte followed by a
    // plain letter, and an encoded surrogate. There is no reference text here, because dump()
    // throws on invalid UTF-8 by default.
    for (const std::string_view bad : {"\x80", "\xff", "\xc3", "\xed\xa0\x80"}) {
      std::string text(24, 'a');
      text.insert(position, bad);
      EXPECT_FALSE(canonical_json(json(text)).has_value()) << position;
    }
  }
}

TEST(CanonicalJson, ReadsBackToTheSameValue) {
  // Parsing resolves the escapes first, so the written text holds these characters raw. It differs
  // from this source text, and only the values are compared.
  const json value = json::parse(R"({"b":[1,-2,3.5,"\u00e9\/\u007f"],"a":{"y":null,"x":false}})");
  auto text = canonical_json(value);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(json::parse(*text), value);
}

TEST(CanonicalJson, RejectsValuesThatCannotBeWritten) {
  // The overlong pair C0 AF would decode to "/", and F4 90 80 80 to 0x110000, one past the last
  // code point. NaN and infinity have no JSON form. The library's own dump() would write null for
  // them, which would change the value silently, so an error is required.
  const Case cases[] = {
      {"invalid UTF-8 string", json(std::string("\xff")), ""},
      {"truncated sequence", json(std::string("a\xc3")), ""},
      {"overlong encoding", json(std::string("\xc0\xaf")), ""},
      {"encoded surrogate", json(std::string("\xed\xa0\x80")), ""},
      {"above U+10FFFF", json(std::string("\xf4\x90\x80\x80")), ""},
      {"invalid UTF-8 key deep inside", json{{"a", json::array({json{{std::string("\x80"), 1}}})}}, ""},
      {"NaN", json(std::numeric_limits<double>::quiet_NaN()), ""},
      {"infinity", json::array({std::numeric_limits<double>::infinity()}), ""},
      {"binary value", json::binary({1, 2, 3}), ""},
  };
  for (const auto& c : cases) {
    auto text = canonical_json(c.value);
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_EQ(text.error().kind(), ProtocolError::Kind::InvalidJson) << c.name;
    // The text is the same for every cause, so it does not tell which value or key was refused.
    EXPECT_EQ(text.error().to_error().to_string(), "JSON value is not canonicalizable");
  }
}

}  // namespace
}  // namespace qx_remote_protocol
