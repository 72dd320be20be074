/*
 * Checks how an encrypted frame is turned into a JSON record and read back. One fixed frame and
 * its exact text serve most tests: written, read in another member order, and damaged one member
 * at a time to compare the error text. A real sealed frame then makes the whole trip through relay
 * message, text, parser and cipher. The last test sets the integer members to the ends of their
 * ranges.
 */
#include "protocol/frame_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/canonical_json.hpp"
#include "protocol/frame_cipher.hpp"
#include "protocol/strict_json.hpp"

namespace qx_remote_protocol {
namespace {

using nlohmann::json;

// The nonce agrees with the header, as its last character q stands for 42. The ciphertext is only
// 6 bytes, less than a tag, so this frame can be written and read but not opened.
const EncryptedFrame kFrame{
    {*SessionUuid::parse("0123abcd-4567-89ef-0123-456789abcdef"), 42, 1280, 720, 0, 1, "rgba8", true},
    "AAAAAAAAAAAAAAAq",
    "Y2lwaGVy"};

constexpr std::string_view kFrameText =
    R"({"ciphertext":"Y2lwaGVy","header":{"compressed":true,"height":720,"monitor_count":1,"monitor_index":0,)"
    R"("pixel_format":"rgba8","sequence":42,"session_id":"0123abcd-4567-89ef-0123-456789abcdef","width":1280},)"
    R"("nonce":"AAAAAAAAAAAAAAAq"})";

TEST(FrameRecords, WritesExactlyTheListedMembersInKeyOrder) {
  // The frame converts to a document by itself. Both writers then give the same text, since the
  // library keeps object members sorted by key.
  const json value = kFrame;
  EXPECT_EQ(canonical_json(value).value(), kFrameText);
  EXPECT_EQ(value.dump(), kFrameText);
}

TEST(FrameRecords, ReadsBackAnyMemberOrderAndIgnoresUnknownMembers) {
  EXPECT_EQ(read_encrypted_frame(json::parse(kFrameText)).value(), kFrame);
  // The UUID is in capitals here and must still equal the lower-case one in kFrame. Unknown
  // members are passed over at both levels, whatever their type.
  const auto reordered = parse_json_strict(
      R"({"nonce":"AAAAAAAAAAAAAAAq","extra":[1,{"x":2}],"header":{"width":1280,"height":720,"future":null,)"
      R"("session_id":"0123ABCD-4567-89EF-0123-456789ABCDEF","sequence":42,"monitor_index":0,"monitor_count":1,)"
      R"("compressed":true,"pixel_format":"rgba8"},"ciphertext":"Y2lwaGVy"})");
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(read_encrypted_frame(*reordered).value(), kFrame);
}

TEST(FrameRecords, RejectsMissingMembersWrongTypesAndOutOfRangeNumbers) {
  struct Case {
    std::string_view path;  // "/header/width" or "/nonce"
    json replacement;       // discarded value: remove the member
    std::string_view cause;
  };
  // A discarded value marks removal. Null could not do so, because null is itself a replacement
  // tried on pixel_format.
  const json kRemove = json::value_t::discarded;
  // 4294967296 is 2^32 and 65536 is 2^16, each the first value too large for its member. 1.0 is
  // refused although it is whole, because the parsed type counts and not the amount.
  const Case cases[] = {
      {"/nonce", kRemove, "member \"nonce\" is missing"},
      {"/ciphertext", 5, "member \"ciphertext\" is not a string"},
      {"/header", kRemove, "member \"header\" is missing"},
      {"/header", "x", "member \"header\" is invalid: record is not a JSON object"},
      {"/header/session_id", kRemove, "member \"header\" is invalid: member \"session_id\" is missing"},
      {"/header/session_id", "0123abcd-4567-89ef-0123-456789abcdeg",
       "member \"header\" is invalid: member \"session_id\" is not a UUID"},
      {"/header/sequence", -1, "member \"header\" is invalid: member \"sequence\" is out of range"},
      {"/header/sequence", 1.0, "member \"header\" is invalid: member \"sequence\" is not an integer"},
      {"/header/sequence", "1", "member \"header\" is invalid: member \"sequence\" is not an integer"},
      {"/header/width", 4294967296u, "member \"header\" is invalid: member \"width\" is out of range"},
      {"/header/height", kRemove, "member \"header\" is invalid: member \"height\" is missing"},
      {"/header/monitor_index", 65536,
       "member \"header\" is invalid: member \"monitor_index\" is out of range"},
      {"/header/monitor_count", -1, "member \"header\" is invalid: member \"monitor_count\" is out of range"},
      {"/header/pixel_format", nullptr,
       "member \"header\" is invalid: member \"pixel_format\" is not a string"},
      {"/header/compressed", 1, "member \"header\" is invalid: member \"compressed\" is not a boolean"},
  };
  for (const auto& c : cases) {
    json value = kFrame;
    const json::json_pointer pointer{std::string(c.path)};
    if (c.replacement.is_discarded()) {
      // Erasing goes through the parent: "/header/width" removes "width" from the header object,
      // while "/nonce" has the document itself as parent.
      value[pointer.parent_pointer()].erase(pointer.back());
    } else {
      value[pointer] = c.replacement;
    }
    auto frame = read_encrypted_frame(value);
    ASSERT_FALSE(frame.has_value()) << c.path;
    EXPECT_EQ(frame.error().to_string(), "invalid encrypted frame: " + std::string(c.cause));
  }
  EXPECT_FALSE(read_encrypted_frame(json(nullptr)).has_value());
}

// The frame path writes with canonical_json and reads with the SIMD parser; on a real sealed frame
// inside its relay message both must match the document type's own writer and parser exactly.
TEST(FrameRecords, FramePathTextMatchesTheDocumentTypeBothWays) {
  std::array<std::uint8_t, 32> key{};
  key.fill(3);
  FrameCipher cipher(SessionKey(key), kFrame.header.session_id, NoncePrefix{1, 2, 3, 4});
  std::vector<std::uint8_t> payload(100'000);
  // The payload runs through all 256 byte values, since 7 is odd.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const EncryptedFrame frame = *cipher.encrypt_frame({"jpeg", 640, 480, 1, 2, true}, payload);
  const json message{{"type", "relay"}, {"seq", 12}, {"payload", {{"kind", "frame"}, {"envelope", frame}}}};

  const std::string text = canonical_json(message).value();
  EXPECT_EQ(text, message.dump());
  const auto parsed = parse_json_strict(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, json::parse(text));
  EXPECT_EQ(read_encrypted_frame((*parsed)["payload"]["envelope"]).value(), frame);
  // The sending cipher opens its own frame, which works because both directions use the same key
  // and session.
  EXPECT_EQ(cipher.decrypt(read_encrypted_frame((*parsed)["payload"]["envelope"]).value()).value(), payload);
}

TEST(FrameRecords, AcceptsTheFullRangeOfEachIntegerType) {
  json value = kFrame;
  value["header"]["sequence"] = std::numeric_limits<std::uint64_t>::max();
  value["header"]["width"] = std::numeric_limits<std::uint32_t>::max();
  // An index equal to the count is accepted here, though encrypt_frame refuses it. The reader
  // checks the range of each number but not how the two relate.
  value["header"]["monitor_index"] = 65535;
  value["header"]["monitor_count"] = 65535;
  // Goes through text so that the numbers have the types the parser gives them. The int literals
  // above are stored as signed, but parsing yields unsigned values.
  auto frame = read_encrypted_frame(json::parse(value.dump()));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->header.sequence, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(frame->header.width, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(frame->header.monitor_index, 65535);
}

}  // namespace
}  // namespace qx_remote_protocol
