/*
 * Checks the unpadded URL codec and the padded standard codec for base64, on fixed texts, by round
 * trips and on malformed input. One table feeds both encoders and both decoders, and a loop then
 * covers byte strings of growing length. The rejection tests pin down the error kind and, for the
 * URL decoder, the exact text too. The last two tests cover the calls that write into a caller's
 * buffer or string.
 */
#include "protocol/base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/hex.hpp"

namespace qx_remote_protocol {
namespace {

using testing::as_text;

// Copies by the view's own length, so a NUL inside the text would be kept.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

struct Vector {
  std::string_view plain;
  std::string_view url;
  std::string_view standard;
};

// RFC 4648 section 10 vectors, plus bytes that use the two alphabet-specific characters.
constexpr Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg", "Zg=="},
    {"fo", "Zm8", "Zm8="},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg", "Zm9vYg=="},
    {"fooba", "Zm9vYmE", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "-_-_", "+/+/"},
};

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  for (const auto& vector : kVectors) {
    SCOPED_TRACE(vector.url);
    EXPECT_EQ(base64url_encode(bytes_of(vector.plain)), vector.url);
    EXPECT_EQ(base64_encode(bytes_of(vector.plain)), vector.standard);
    auto url = base64url_decode(vector.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(as_text(*url), vector.plain);
    auto standard = base64_decode(vector.standard);
    ASSERT_TRUE(standard.has_value());
    EXPECT_EQ(as_text(*standard), vector.plain);
  }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
  std::vector<std::uint8_t> bytes;
  // The byte is appended after the checks, so each pass sees exactly length bytes, starting with
  // none. Values step by 7 modulo 256 (3, 10, 17 and so on), and as 7 is odd, 256 bytes in a row
  // hold every value once.
  for (int length = 0; length < 300; ++length) {
    auto decoded = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(decoded.has_value()) << length;
    EXPECT_EQ(*decoded, bytes);
    auto standard = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(standard.has_value()) << length;
    EXPECT_EQ(*standard, bytes);
    bytes.push_back(static_cast<std::uint8_t>(length * 7 + 3));
  }
}

TEST(Base64, EncodedSizesMatchTheProtocol) {
  // Without padding, 3 bytes give 4 characters, 1 left over gives 2 and 2 left over give 3. So 16
  // bytes make 5 * 4 + 2 = 22, 32 make 10 * 4 + 3 = 43 and 64 make 21 * 4 + 2 = 86.
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>(16)).size(), 22u);
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>(32)).size(), 43u);
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>(64)).size(), 86u);
}

TEST(Base64, UrlDecoderRejectsNonCanonicalText) {
  struct Case {
    std::string_view text;
    std::string_view detail;
  };
  // Offsets count from zero and name the first bad character. The entry with a NUL needs its
  // explicit length, as a plain literal would end there.
  const Case cases[] = {
      {"Zg==", "unexpected padding at offset 2"},
      {"Zm8=", "unexpected padding at offset 3"},
      {"Zh", "non-zero trailing bits"},   // 'h' leaves 4 unused bits set
      {"Zm9", "non-zero trailing bits"},  // '9' leaves 2 unused bits set
      {"Z", "impossible length 1"},
      {"Zm9vY", "impossible length 5"},
      {"Zm9v+g", "invalid character at offset 4"},  // standard alphabet
      {"Zm/v", "invalid character at offset 2"},
      {"Zm9 vg", "invalid character at offset 3"},
      {std::string_view("Zm\0v", 4), "invalid character at offset 2"},
      {"Zm9v\xc3\xa9", "invalid character at offset 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64url_decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), ProtocolError::Kind::InvalidBase64);
    EXPECT_EQ(decoded.error().detail(), c.detail);
    EXPECT_EQ(decoded.error().to_error().to_string(), "invalid base64url value: " + std::string(c.detail));
  }
}

TEST(Base64, StandardDecoderAcceptsOnlyCanonicalPaddedText) {
  const std::string_view rejected[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zm9vYg=",   // padding short
      "Zg===",     // impossible length
      "Z===",      // three padding characters
      "Zh==",      // non-zero trailing bits
      "Zm9=",      // non-zero trailing bits
      "Zg==Zg==",  // padding inside
      "Zm9v-_==",  // URL alphabet
      "=Zm9",
  };
  for (const auto text : rejected) {
    SCOPED_TRACE(text);
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), ProtocolError::Kind::InvalidBase64);
  }
}

TEST(Base64, DecodeIntoReusesTheBufferAndResizesIt) {
  // Starts longer than the 5 decoded bytes, so any 0xAA left behind would show in the comparison.
  std::vector<std::uint8_t> buffer(100, 0xAA);
  ASSERT_TRUE(base64url_decode_into("Zm9vYmE", buffer).has_value());
  EXPECT_EQ(as_text(buffer), "fooba");
  std::string text = "prefix:";
  base64url_encode_append(bytes_of("foo"), text);
  EXPECT_EQ(text, "prefix:Zm9v");
}

TEST(Base64, FailedDecodeLeavesNoPartlyDecodedBytes) {
  // The bad character sits in the last group, after the first ones were already decoded.
  std::vector<std::uint8_t> buffer;
  // The star is at offset 12, so the 12 characters before it already make 9 valid bytes, which a
  // failing call must not leave in the buffer.
  ASSERT_FALSE(base64url_decode_into("c2VjcmV0c2Vj*mV0", buffer).has_value());
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace qx_remote_protocol
