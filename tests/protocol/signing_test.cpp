/*
 * Builds the texts that a device signs for requests and for registration, and compares them byte
 * by byte. The body enters as the hash of its canonical JSON, so both ends can rebuild the same
 * text from their own parsed copy. A round trip with a generated key then shows that signature and
 * rebuilt text fit together. The last test pins the display texts of the protocol errors.
 */
#include "protocol/signing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "protocol/device_key.hpp"
#include "protocol/hashing.hpp"

namespace qx_remote_protocol {
namespace {

using nlohmann::json;

TEST(SigningText, RequestTextHasSixLinesWithUpperCaseMethodAndBodyHash) {
  const json body{{"b", 1}, {"a", "x"}};
  auto text = request_signing_bytes("post", "/v1/sessions?x=1", 1700000000, "bm9uY2U", body);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "QX-REMOTE/1\nPOST\n/v1/sessions?x=1\n1700000000\nbm9uY2U\n"
            "cdab067e9f3beb32d1252cfd63e492592fecbf591b0d08cadb24bb17f3864246");
  // Newlines separate the six lines and do not end them. A trailing one would change the signed
  // bytes and break verification.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 5);
  EXPECT_NE(text->back(), '\n');
}

TEST(SigningText, OnlyAsciiLettersOfTheMethodAreUpperCased) {
  struct Case {
    std::string_view method;
    std::string_view line;
  };
  // In the last case the two bytes of the accented letter stay as they are and only the t changes,
  // so the result does not depend on a locale.
  const Case cases[] = {{"get", "GET"}, {"Delete", "DELETE"}, {"m-1_x", "M-1_X"}, {"\xc3\xa9t", "\xc3\xa9T"}};
  for (const auto& c : cases) {
    auto text = request_signing_bytes(c.method, "/", 0, "n", json(nullptr));
    ASSERT_TRUE(text.has_value());
    // The first line, QX-REMOTE/1, has 11 characters and a newline, so the method starts at offset
    // 12. Including the newline after it proves that nothing follows the method on its line.
    EXPECT_EQ(text->substr(12, c.line.size() + 1), std::string(c.line) + "\n") << c.method;
  }
}

TEST(SigningText, PathAndNonceAreTakenExactlyAsGiven) {
  // The escapes in the path are not decoded, and a nonce with a space and an equals sign is
  // neither checked nor changed. Normalizing either would give the two ends different texts.
  auto text = request_signing_bytes("GET", "/v1/a%2Fb?q=%20", 18446744073709551615u, "n o=", json(nullptr));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "QX-REMOTE/1\nGET\n/v1/a%2Fb?q=%20\n18446744073709551615\nn o=\n" + sha256_hex("null"));
}

TEST(SigningText, RegistrationTextHasFourLines) {
  const json body{{"timestamp", 1700000000}, {"nonce", "bm9uY2U"}, {"public_key", "abc"}};
  auto text = registration_signing_bytes(1700000000, "bm9uY2U", body);
  ASSERT_TRUE(text.has_value());
  // The members were given in another order; the hash is taken over the text with sorted names.
  // The first line differs from that of a request, so a signature for one text does not fit the
  // other.
  EXPECT_EQ(*text, "QX-REMOTE-REG/1\n1700000000\nbm9uY2U\n" +
                       sha256_hex(R"({"nonce":"bm9uY2U","public_key":"abc","timestamp":1700000000})"));
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 3);
  EXPECT_NE(text->back(), '\n');
}

TEST(SigningText, BodiesThatCannotBeWrittenFailWithInvalidJson) {
  // The byte 0xFF cannot occur in UTF-8, so this body has no canonical text and there is nothing
  // to hash.
  const json body{{"name", std::string("\xff")}};
  auto request = request_signing_bytes("POST", "/v1/devices", 1, "n", body);
  auto registration = registration_signing_bytes(1, "n", body);
  ASSERT_FALSE(request.has_value());
  ASSERT_FALSE(registration.has_value());
  EXPECT_EQ(request.error().kind(), ProtocolError::Kind::InvalidJson);
  EXPECT_EQ(registration.error().kind(), ProtocolError::Kind::InvalidJson);
}

TEST(SigningText, SignedRequestVerifiesAgainstTheRebuiltText) {
  const DeviceKey key = DeviceKey::generate();
  const std::uint64_t timestamp = unix_timestamp();
  const std::string nonce = random_nonce();
  const json body{{"code", "12345678"}};
  const std::string signature =
      key.sign_base64url(*request_signing_bytes("post", "/v1/pairings", timestamp, nonce, body));
  // The server rebuilds the text from the headers and the body it parsed.
  const json received = json::parse(R"({ "code" : "12345678" })");
  // The method case and the spacing of the body differ from the signed original, but both
  // disappear in the rebuilt text, so the signature holds.
  EXPECT_TRUE(verify_signature_base64url(
      key.public_base64url(), *request_signing_bytes("POST", "/v1/pairings", timestamp, nonce, received),
      signature));
  // One second more changes the timestamp line, which is enough to fail.
  EXPECT_FALSE(verify_signature_base64url(
      key.public_base64url(), *request_signing_bytes("POST", "/v1/pairings", timestamp + 1, nonce, received),
      signature));
}

TEST(ProtocolErrorText, EveryKindHasItsDisplayText) {
  using Kind = ProtocolError::Kind;
  // The texts for Encryption and Authentication speak of frames, but the input cipher returns the
  // same kinds, so these words also appear for inputs.
  const std::pair<Kind, std::string_view> cases[] = {
      {Kind::InvalidJson, "JSON value is not canonicalizable"},
      {Kind::InvalidBase64, "invalid base64url value"},
      {Kind::InvalidSignature, "invalid signature length"},
      {Kind::KeyDerivation, "key derivation failed"},
      {Kind::Encryption, "frame encryption failed"},
      {Kind::Authentication, "frame authentication failed"},
      {Kind::NonceMismatch, "nonce does not match frame sequence"},
      {Kind::InvalidInput, "input event is invalid"},
      {Kind::InputReplay, "input event was replayed or reordered"},
  };
  for (const auto& [kind, text] : cases) {
    const ProtocolError error(kind);
    EXPECT_EQ(error.message(), text);
    EXPECT_EQ(error.to_error().to_string(), text);
    // The converted error carries the text alone, with no chain of causes beneath it.
    EXPECT_TRUE(error.to_error().causes().empty());
  }
}

}  // namespace
}  // namespace qx_remote_protocol
