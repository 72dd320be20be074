// Outside text made safe to show and to log: one line, nothing that reorders or hides, bounded.
#include <gtest/gtest.h>

#include <string>

#include "client_core/api/outside_text.hpp"

namespace {

using qx_remote_client_core::api::display_text;
using qx_remote_client_core::api::log_text;
using qx_remote_client_core::api::logged_text_limit;
using qx_remote_client_core::api::shown_name_limit;

// One input with the text expected from each function. display_text turns line breaks and control
// characters into spaces and drops format characters, while log_text leaves one question mark for
// each character of either kind, so a log still shows that something was there.
struct Case {
  const char* name;
  std::string outside;
  std::string shown;
  std::string logged;
};

TEST(OutsideText, OneLineWithoutControlOrFormatCharacters) {
  const Case cases[] = {
      {"plain", "Front desk till", "Front desk till", "Front desk till"},
      {"letters beyond ASCII", "Büro ☃ Касса 🖥", "Büro ☃ Касса 🖥",
       "Büro ☃ Касса 🖥"},
      {"what only a toolkit reads specially", "PC##Online ###x %s %n", "PC##Online ###x %s %n",
       "PC##Online ###x %s %n"},
      {"line breaks", "Helpdesk\n\nFake paragraph\r\n", "Helpdesk  Fake paragraph  ",
       "Helpdesk??Fake paragraph??"},
      {"C0, DEL and C1 controls", std::string("a\tb\x1b[2Jc\x7f") + "d\u0085e\u009b1m", "a b [2Jc d e 1m",
       "a?b?[2Jc?d?e?1m"},
      {"line and paragraph separators", "one\u2028two\u2029three", "one two three", "one?two?three"},
      {"right-to-left override", "Helpdesk \u202E.neercs", "Helpdesk .neercs", "Helpdesk ?.neercs"},
      {"bidirectional isolates and marks", "\u2066a\u2067b\u2068c\u2069\u200E\u200F\u202A\u202B\u202C\u202D",
       "abc", "?a?b?c???????"},
      {"invisible format characters", "zero\u200Bwidth soft\u00ADhyphen \uFEFFbom tag\U000E0041",
       "zerowidth softhyphen bom tag", "zero?width soft?hyphen ?bom tag?"},
      {"ill-formed UTF-8", "broken \xc3 and \xed\xa0\x80", "broken \uFFFD and \uFFFD\uFFFD\uFFFD",
       "broken \uFFFD and \uFFFD\uFFFD\uFFFD"},
      {"NUL", std::string("nul\0inside", 10), "nul inside", "nul?inside"},
  };
  // Both functions get the same input, so a row also pins how they differ. The row's name goes
  // into the failure text.
  for (const Case& c : cases) {
    EXPECT_EQ(display_text(c.outside), c.shown) << c.name;
    EXPECT_EQ(log_text(c.outside), c.logged) << c.name;
  }
}

TEST(OutsideText, LongTextIsCutWithAnEllipsisCountingCharacters) {
  std::string letters;
  // The letter takes two bytes in UTF-8, so this string is at the limit in characters but twice
  // that in bytes. A limit counted in bytes would cut it.
  for (std::size_t i = 0; i < shown_name_limit; ++i) letters += "é";
  EXPECT_EQ(display_text(letters), letters) << "exactly at the limit";
  // substr counts bytes, hence the factor of two: it keeps one whole letter fewer than the limit,
  // and the ellipsis takes the last place.
  std::string cut = letters.substr(0, (shown_name_limit - 1) * 2) + "…";
  EXPECT_EQ(display_text(letters + "x"), cut);
  EXPECT_EQ(display_text(std::string(10'000, 'A')), std::string(shown_name_limit - 1, 'A') + "…");
  // Removed characters do not count; replaced ones do.
  EXPECT_EQ(display_text(std::string(100, '\xE2') + "x", 3), "\uFFFD\uFFFD…");
  // With a limit of 4, three spaces stay and the ellipsis is the fourth character.
  EXPECT_EQ(display_text(std::string(1000, ' ') + "\u202E", 4), "   …");
  std::string hidden;
  // If these 200 removed characters counted, they would use up the limit of 2 before "ok" was
  // reached.
  for (int i = 0; i < 200; ++i) hidden += "\u200B";
  EXPECT_EQ(display_text(hidden + "ok", 2), "ok");
  EXPECT_EQ(display_text("abcdef", 6), "abcdef");
  // Seven characters against a limit of 6: five are kept and the ellipsis is the sixth.
  EXPECT_EQ(display_text("abcdefg", 6), "abcde…");

  // Each newline becomes a question mark, and the ellipsis again counts towards the limit.
  const std::string logged = log_text(std::string(100'000, '\n'));
  EXPECT_EQ(logged, std::string(logged_text_limit - 1, '?') + "…");
}

}  // namespace
