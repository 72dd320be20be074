/*
 * Holds the strict JSON parser to three promises: it refuses repeated member names, it gives the
 * same results as a slower reference parser, and it stops at a fixed nesting depth. The comparison
 * covers values, error texts and rewritten output, so a difference in number type or sign is also
 * found. Writing canonical text obeys the same depth limit, which matters for values that were
 * built in memory and never went through a parser.
 */
#include "protocol/strict_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/canonical_json.hpp"
#include "tests/support/nesting_cases.hpp"

namespace qx_remote_protocol {
namespace {

TEST(StrictJson, RejectsARepeatedMemberAtAnyDepth) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty when accepted
  };
  const Case cases[] = {
      {R"({"nonce":"a","nonce":"b"})", "invalid JSON: repeated member \"nonce\""},
      {R"({"header":{"width":1,"width":1}})", "invalid JSON: repeated member \"width\""},
      {R"([{"":1,"":2}])", "invalid JSON: repeated member \"\""},
      {R"({"a\u0062":1,"ab":2})", "invalid JSON: repeated member \"ab\""},
      {R"({"a":{"x":1},"b":{"x":1},"x":[{"x":2}]})", ""},
      {R"({"a":1,"b":2)", "invalid JSON"},
      {"\"\xff\"", "invalid JSON"},
      {"", "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto value = parse_json_strict(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(value.has_value()) << c.text;
    } else {
      ASSERT_FALSE(value.has_value()) << c.text;
      // Only the beginning is compared, so whatever detail follows "invalid JSON" is left open.
      EXPECT_TRUE(value.error().to_string().starts_with(c.error)) << value.error().to_string();
    }
  }
}

// The fast parser must give exactly what the reference parser gives, including its failures.
TEST(StrictJson, FastPathAgreesWithTheReferenceParser) {
  // The integers stand on both sides of the signed and unsigned 64-bit limits, where a parser has
  // to change from one number type to another. The strings cover lone surrogates, a leading byte
  // order mark and a raw tab.
  const std::string_view texts[] = {
      R"({"type":"relay","seq":12,"payload":{"kind":"frame","envelope":{"nonce":"AAAA"}}})",
      "[0,-0,-0.0,0.0,1,-1,1.5,-2.25e-3,1E2,5e-324,1.7976931348623157e308]",
      "[9223372036854775807,9223372036854775808,18446744073709551615,-9223372036854775808]",
      "[18446744073709551616,-9223372036854775809,1e400,123456789012345678901234567890]",
      R"(["\u0000","\u001f","\ud83d\ude00","\/","\b\f\n\r\t","é€😀"])",
      R"(["\ud800"])",
      R"(["\udc00\ud800"])",
      "\xef\xbb\xbf{\"bom\":true}",
      " \t\r\n{ \"a\" : [ true , false , null ] } \n",
      "{\"a\":1}x",
      "[1,]",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[\"tab\tinside\"]",
      "\"unterminated",
      "nul",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]"
      "]]]]]]]]]]]]]"
      "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      "{\"k\":\"\xc3\xa9\",\"k2\":\"\xed\xa0\x80\"}",
      "42",
      "\"text\"",
      "{}",
      "[]",
  };
  for (const auto text : texts) {
    const auto fast = parse_json_strict(text);
    const auto reference = parse_json_strict_reference(text);
    ASSERT_EQ(fast.has_value(), reference.has_value()) << text;
    // When both refuse a text there are no values to compare, so the error texts must match
    // instead.
    if (!fast) {
      EXPECT_EQ(fast.error().to_string(), reference.error().to_string()) << text;
      continue;
    }
    EXPECT_EQ(*fast, *reference) << text;
    EXPECT_EQ(canonical_json(*fast), canonical_json(*reference)) << text;
    // Comparing values is not enough: the JSON library treats 1 and 1.0, or 0.0 and -0.0, as
    // equal. Their dumped texts differ, which reveals a wrong number type or a lost sign.
    EXPECT_EQ(fast->dump(), reference->dump()) << text;
  }
}

// Both parsers draw the nesting line at the same level, for arrays and objects alike, however far
// past it the text goes.
TEST(StrictJson, BothParsersAcceptNestingToTheLimitAndRefuseDeeper) {
  struct Parser {
    Result<nlohmann::json> (*parse)(std::string_view);
    std::string_view refusal;
  };
  // The bounded parser reports the depth error without the "invalid JSON: " prefix that the two
  // strict parsers add.
  const Parser parsers[] = {{parse_json_strict, "invalid JSON: JSON nesting is too deep"},
                            {parse_json_strict_reference, "invalid JSON: JSON nesting is too deep"},
                            {parse_json_bounded, "JSON nesting is too deep"}};
  for (const auto& c : qx_remote_test::nesting_cases()) {
    for (const auto& [parse, refusal] : parsers) {
      const auto value = parse(c.text);
      if (c.within_limit) {
        EXPECT_TRUE(value.has_value()) << c.name;
      } else {
        ASSERT_FALSE(value.has_value()) << c.name;
        EXPECT_EQ(value.error().to_string(), refusal) << c.name;
      }
    }
  }
}

TEST(StrictJson, CanonicalTextRefusesAValueBuiltDeeperThanTheLimit) {
  nlohmann::json value = nlohmann::json::array();
  // The empty array is already level one, so the loop adds one level fewer than the limit. With a
  // limit of 4 it would run three times and end at four nested arrays, the deepest value still
  // accepted.
  for (int level = 1; level < kJsonNestingLimit; ++level) value = nlohmann::json::array({std::move(value)});
  EXPECT_TRUE(canonical_json(value).has_value());
  // One more wrapping goes just past the limit.
  value = nlohmann::json::array({std::move(value)});
  EXPECT_FALSE(canonical_json(value).has_value());
}

}  // namespace
}  // namespace qx_remote_protocol
