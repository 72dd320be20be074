#include <string>

#include <gtest/gtest.h>

#include "protocol/json_text.hpp"

namespace qx_remote_protocol {
namespace {

TEST(Utf8, AcceptsOnlyWellFormedText) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"{\"a\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}", true},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\xE2\x28\xA1", false},      // continuation byte missing
      {"\x80", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
}

// Long ASCII runs are skipped in blocks: a sequence anywhere around a block edge is still judged.
TEST(Utf8, JudgesSequencesAtEveryPositionOfLongText) {
  struct Sequence {
    std::string bytes;
    bool valid;
  } sequences[] = {
      {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\x80", false},
      {"\xFF", false},    {"\xED\xA0\x80", false},    {"\xC3", false},
  };
  for (std::size_t position = 0; position <= 40; ++position) {
    for (const auto& sequence : sequences) {
      std::string text(40, 'a');
      text.insert(position, sequence.bytes);
      EXPECT_EQ(is_valid_utf8(text), sequence.valid)
          << position << " " << ::testing::PrintToString(sequence.bytes);
    }
  }
}

}  // namespace
}  // namespace qx_remote_protocol
