/*
 * Pins down the JSON form of a device record in both directions. Writing is compared byte for
 * byte: compact, in a fixed member order, with null for absent fields. Reading is looser about
 * order, whitespace and unknown members, but strict about the secret, repeated top-level members
 * and trailing text. Read errors share one message, which must not reveal the input.
 */
#include "client_core/store/record_json.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "tests/support/nesting_cases.hpp"

namespace qx_remote_client_core::store {
namespace {

DeviceRecord counting_record() {
  DeviceRecord record;
  std::iota(record.secret.begin(), record.secret.end(), std::uint8_t{224});  // 224..255
  return record;
}

// Builds a JSON array of consecutive numbers: secret_array(3, 5) gives [5,6,7]. No range is
// checked, so the rejection cases can ask for a wrong count or for values above 255.
std::string secret_array(int count, int first = 0) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(first + i);
  return text + "]";
}

const std::string thirty_two = secret_array(32);

TEST(RecordJsonTest, WritesCompactMembersInTheirFixedOrder) {
  DeviceRecord record = counting_record();
  std::string expected =
      R"({"secret":)" + secret_array(32, 224) + R"(,"device_id":null,"accepted_legal_version":null})";
  EXPECT_EQ(write_record_json(record).value(), expected);

  record.secret.fill(0);
  // The quote and the line feed both need escaping; in the raw string below they appear as the
  // two-character sequences \" and \n.
  record.device_id = "5f0c\"x\n";
  record.accepted_legal_version = "2026-08-25-input-pilot";
  // Left without its closing bracket, which the raw string added below supplies.
  std::string zeros = "[0";
  for (int i = 1; i < 32; ++i) zeros += ",0";
  expected = R"({"secret":)" + zeros +
             R"(],"device_id":"5f0c\"x\n","accepted_legal_version":"2026-08-25-input-pilot"})";
  EXPECT_EQ(write_record_json(record).value(), expected);
}

TEST(RecordJsonTest, RoundTripsEveryField) {
  DeviceRecord record = counting_record();
  record.device_id = "9b8f7c1e-1111-4222-8333-444455556666";
  record.accept_current_legal();
  const auto read = read_record_json(write_record_json(record).value());
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->secret, record.secret);
  EXPECT_EQ(read->device_id, record.device_id);
  EXPECT_EQ(read->accepted_legal_version, "2026-08-25-input-pilot");
}

TEST(RecordJsonTest, RefusesTextThatIsNotUtf8) {
  DeviceRecord record;
  // The byte 0xff cannot occur in UTF-8, so the writer has to report an error instead of producing
  // invalid JSON.
  record.device_id = std::string("\xff");
  const auto json = write_record_json(record);
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error().message(), "cannot serialize device identity");
}

struct AcceptedCase {
  const char* name;
  std::string json;
  std::optional<std::string> device_id;
  std::optional<std::string> legal_version;
};

TEST(RecordJsonTest, ReadsAnyOrderAndIgnoresUnknownMembers) {
  // The unknown "extra" object holds its own "secret" and a repeated "a". Neither may matter: the
  // short inner array must not be taken for the record's secret, and repeats are refused only
  // among the record's own members.
  const AcceptedCase cases[] = {
      {"only secret", R"({"secret":)" + thirty_two + "}", std::nullopt, std::nullopt},
      {"nulls", R"({"secret":)" + thirty_two + R"(,"device_id":null,"accepted_legal_version":null})",
       std::nullopt, std::nullopt},
      {"reversed order with whitespace",
       " {\n \"accepted_legal_version\" : \"v1\", \"device_id\":\"d\",\t\"secret\" : " + thirty_two + " }\n",
       "d", "v1"},
      {"unknown members of every kind",
       R"({"extra":{"secret":[1],"a":1,"a":2},"list":[[{}],true,-1,1.5,"x"],"secret":)" + thirty_two +
           R"(,"device_id":"d","n":null})",
       "d", std::nullopt},
      {"escaped text", R"({"secret":)" + thirty_two + R"(,"device_id":"\u00e9\n"})", "\xc3\xa9\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = read_record_json(c.json);
    ASSERT_TRUE(record.has_value()) << record.error().to_string();
    // thirty_two counts from 0, so the last byte is 31; a secret read from the wrong array or cut
    // short would differ.
    EXPECT_EQ(record->secret[31], 31);
    EXPECT_EQ(record->device_id, c.device_id);
    EXPECT_EQ(record->accepted_legal_version, c.legal_version);
  }
}

TEST(RecordJsonTest, RejectsMalformedRecords) {
  const std::string valid_tail = R"(,"device_id":"d"})";
  // Each text breaks one rule. substr(2) drops "[0" from the array, so the replacement element
  // keeps the count at 32 and only its kind or range is wrong. In "element 256" the numbers start
  // at 225, and 225 + 31 = 256 is one more than a byte holds.
  const std::pair<const char*, std::string> cases[] = {
      {"31 elements", R"({"secret":)" + secret_array(31) + "}"},
      {"33 elements", R"({"secret":)" + secret_array(33) + "}"},
      {"element 256", R"({"secret":)" + secret_array(32, 225) + "}"},
      {"negative element", R"({"secret":[-1)" + secret_array(32).substr(2) + "}"},
      {"fractional element", R"({"secret":[1.0)" + secret_array(32).substr(2) + "}"},
      {"text element", R"({"secret":["1")" + secret_array(32).substr(2) + "}"},
      {"nested array element", R"({"secret":[[1])" + secret_array(32).substr(2) + "}"},
      {"secret not an array", R"({"secret":"AAAA"})"},
      {"secret null", R"({"secret":null})"},
      {"missing secret", R"({"device_id":"d"})"},
      {"repeated secret", R"({"secret":)" + thirty_two + R"(,"secret":)" + thirty_two + "}"},
      {"repeated device_id", R"({"device_id":"a","secret":)" + thirty_two + valid_tail},
      {"repeated unknown member", R"({"x":1,"secret":)" + thirty_two + R"(,"x":2})"},
      {"device_id a number", R"({"secret":)" + thirty_two + R"(,"device_id":7})"},
      {"legal version an object", R"({"secret":)" + thirty_two + R"(,"accepted_legal_version":{}})"},
      {"trailing garbage", R"({"secret":)" + thirty_two + "}x"},
      {"second object", R"({"secret":)" + thirty_two + "}{}"},
      {"truncated", R"({"secret":)" + thirty_two},
      {"top-level array", thirty_two},
      {"empty", ""},
      {"marker without line feed", "QX_REMOTE_SECRET_SERVICE_V1"},
  };
  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    const auto record = read_record_json(json);
    ASSERT_FALSE(record.has_value());
    // message() is the same for each row; a cause, where there is one, shows up in to_string()
    // instead.
    EXPECT_EQ(record.error().message(), "invalid protected device identity");
  }
}

TEST(RecordJsonTest, RefusesAnUnknownMemberNestedPastTheLimit) {
  for (const auto& c : qx_remote_test::nesting_cases(1)) {
    // The nested text is the value of an unknown member, one object deep. Skipping such a value
    // must still respect the depth limit, though nothing in it is kept.
    const auto record = read_record_json(R"({"secret":)" + thirty_two + R"(,"x":)" + c.text + "}");
    if (c.within_limit) {
      EXPECT_TRUE(record.has_value()) << c.name;
    } else {
      ASSERT_FALSE(record.has_value()) << c.name;
      EXPECT_EQ(record.error().to_string(), "invalid protected device identity: JSON nesting is too deep")
          << c.name;
    }
  }
}

TEST(RecordJsonTest, ErrorNeverQuotesTheInput) {
  // The bare x makes the parse fail right after the numbers, where a parser message might quote
  // nearby text. Those numbers would be secret bytes, so they must not reach an error that may be
  // logged.
  const auto record = read_record_json(R"({"secret":[201,202,203,x]})");
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().to_string().find("203"), std::string::npos) << record.error().to_string();
}

}  // namespace
}  // namespace qx_remote_client_core::store
