/*
 * Checks the cipher that seals screen frames and opens them on the other side. Sealing takes the
 * next sequence number, builds the nonce from the sender's prefix and that number, and binds the
 * header to the ciphertext as authenticated text. Opening is tested in the order its checks run:
 * session, nonce, ciphertext text, then the tag. Further tests cover the end of the counter, bad
 * monitor numbers, repeated frames and reused buffers. A frame from another implementation fixes
 * the wire form.
 */
#include "protocol/frame_cipher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <numeric>

#include "protocol/base64.hpp"
#include "tests/protocol/session_fixtures.hpp"

namespace qx_remote_protocol {
namespace {

using testing::test_key;
using testing::test_payload;
using testing::test_session;
using Kind = ProtocolError::Kind;

// Four different bytes, so a swapped or misplaced prefix would show in the nonce.
constexpr NoncePrefix kSenderPrefix{0xA1, 0xB2, 0xC3, 0xD4};
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The defaults are the second of two monitors, which is valid because the index counts from zero.
FrameDescription description(std::uint16_t index = 1, std::uint16_t count = 2) {
  return {"jpeg", 1920, 1080, index, count, false};
}

// Both ciphers share key and session but not the prefix, so a frame opens only if the receiver
// uses the nonce that came with it. GoogleTest builds a new fixture for each test, so sender
// starts again at sequence 0.
class FrameCipherTest : public ::testing::Test {
 protected:
  FrameCipher sender{test_key(), test_session(), kSenderPrefix};
  FrameCipher receiver{test_key(), test_session(), NoncePrefix{9, 9, 9, 9}};
  std::vector<std::uint8_t> payload = test_payload(1000);

  // Each call uses up a sequence number, so two calls give different frames for the same payload.
  EncryptedFrame seal() { return *sender.encrypt_frame(description(), payload); }
};

TEST(FrameAad, IsTheVersionedPipeSeparatedText) {
  const FrameHeader header{
      *SessionUuid::parse("0123abcd-4567-89ef-0123-456789abcdef"), 7, 1920, 1080, 1, 2, "jpeg", false};
  EXPECT_EQ(frame_aad(header),
            "qx_remote/frame/v2|0123abcd-4567-89ef-0123-456789abcdef|7|1920|1080|1|2|jpeg|false");
  FrameHeader compressed = header;
  // Changes the three fields one by one to show their place in the text and that the largest
  // sequence is written as an unsigned number.
  compressed.compressed = true;
  compressed.sequence = kMax;
  compressed.pixel_format = "rgba8";
  EXPECT_EQ(frame_aad(compressed),
            "qx_remote/frame/"
            "v2|0123abcd-4567-89ef-0123-456789abcdef|18446744073709551615|1920|1080|1|2|rgba8|true");
}

TEST_F(FrameCipherTest, FirstFrameHasSequenceZeroAndOpensOnThePeer) {
  auto frame = sender.encrypt_frame(description(), payload);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->header, (FrameHeader{test_session(), 0, 1920, 1080, 1, 2, "jpeg", false}));
  EXPECT_EQ(frame->nonce.size(), 16u);
  const auto nonce = *base64url_decode(frame->nonce);
  // The nonce is 12 bytes: 4 of prefix and 8 of sequence, here 0. That makes exactly 16 base64url
  // characters with nothing left over.
  EXPECT_EQ(nonce, (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The extra 16 bytes are the Poly1305 tag, so 1000 bytes become 1016.
  EXPECT_EQ(base64url_decode(frame->ciphertext)->size(), payload.size() + 16);
  EXPECT_EQ(sender.next_sequence(), 1u);

  auto opened = receiver.decrypt(*frame);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, payload);
}

TEST(FrameCipherWire, MatchesAnIndependentlyComputedFrame) {
  // Computed with another ChaCha20-Poly1305 implementation from the wire rules alone.
  FrameCipher cipher{test_key(), test_session(), kSenderPrefix, 3};
  std::vector<std::uint8_t> payload(32);
  std::iota(payload.begin(), payload.end(), 0);
  auto frame = cipher.encrypt_frame({"rgba8", 4, 2, 0, 1, false}, payload);
  ASSERT_TRUE(frame.has_value());
  // The counter starts at 3 here, and the final D is the value 3 in the last byte. The ciphertext
  // is 32 + 16 = 48 bytes, hence 64 characters.
  EXPECT_EQ(frame->nonce, "obLD1AAAAAAAAAAD");
  EXPECT_EQ(frame->ciphertext, "UZXsFEsKdqLJvCtHGrnHwPaKWZpu67kkxJDGhVGHNAa7vrR5oMgMpXTXzvDEs6LJ");
}

TEST_F(FrameCipherTest, SequenceNumbersCountUpInTheNonceBigEndian) {
  // Each byte of this number is different, so any other byte order would give a different nonce.
  FrameCipher late{test_key(), test_session(), kSenderPrefix, 0x0102030405060708};
  auto frame = late.encrypt_frame(description(), payload);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->header.sequence, 0x0102030405060708u);
  EXPECT_EQ(*base64url_decode(frame->nonce),
            (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(receiver.decrypt(*frame).value(), payload);
}

TEST_F(FrameCipherTest, BadMonitorNumbersFailWithoutTakingASequenceNumber) {
  // The index must be below the count: {2, 2} is one too far, and {0, 0} has no monitor at all.
  const std::pair<std::uint16_t, std::uint16_t> bad[] = {{2, 2}, {0, 0}, {5, 2}, {65535, 65535}};
  for (const auto& [index, count] : bad) {
    auto frame = sender.encrypt_frame(description(index, count), payload);
    ASSERT_FALSE(frame.has_value()) << index << "/" << count;
    EXPECT_EQ(frame.error().kind(), Kind::Encryption);
  }
  auto frame = sender.encrypt_frame(description(0, 1), payload);
  ASSERT_TRUE(frame.has_value());
  // Still 0 after four refusals, so the monitor check comes before the counter moves.
  EXPECT_EQ(frame->header.sequence, 0u);
}

TEST_F(FrameCipherTest, CounterStopsBeforeTheLargestValueAndNeverWraps) {
  // kMax - 1 is the last number that can be used. After it the counter rests at kMax and stays
  // there, since wrapping to 0 would repeat nonces under the same key.
  FrameCipher nearly_done{test_key(), test_session(), kSenderPrefix, kMax - 1};
  auto last = nearly_done.encrypt_frame(description(), payload);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->header.sequence, kMax - 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto exhausted = nearly_done.encrypt_frame(description(), payload);
    ASSERT_FALSE(exhausted.has_value());
    EXPECT_EQ(exhausted.error().kind(), Kind::Encryption);
    EXPECT_EQ(nearly_done.next_sequence(), kMax);
  }
}

TEST_F(FrameCipherTest, AlteringAnyAuthenticatedFieldFailsAuthentication) {
  const EncryptedFrame sealed = seal();
  // The sequence is left out here because a header that disagrees with the nonce is reported as
  // NonceMismatch and not as a failed tag.
  const std::pair<std::string_view, std::function<void(EncryptedFrame&)>> tamperings[] = {
      {"session", [](EncryptedFrame& f) { f.header.session_id = test_session(0x22); }},
      {"width", [](EncryptedFrame& f) { f.header.width = 1919; }},
      {"height", [](EncryptedFrame& f) { f.header.height = 1081; }},
      {"monitor index", [](EncryptedFrame& f) { f.header.monitor_index = 0; }},
      {"monitor count", [](EncryptedFrame& f) { f.header.monitor_count = 3; }},
      {"pixel format", [](EncryptedFrame& f) { f.header.pixel_format = "rgba8"; }},
      {"compressed", [](EncryptedFrame& f) { f.header.compressed = true; }},
      {"nonce prefix",
       [](EncryptedFrame& f) {
         auto nonce = *base64url_decode(f.nonce);
         // Only the prefix changes, so the sequence part still matches the header and the tag has
         // to catch it.
         nonce[0] ^= 1;
         f.nonce = base64url_encode(nonce);
       }},
      {"ciphertext byte",
       [](EncryptedFrame& f) {
         auto bytes = *base64url_decode(f.ciphertext);
         // Byte 100 lies in the encrypted payload, which is 1000 bytes long. The tag takes up the
         // last 16 bytes, so back() in the next case hits the tag.
         bytes[100] ^= 0x10;
         f.ciphertext = base64url_encode(bytes);
       }},
      {"tag byte",
       [](EncryptedFrame& f) {
         auto bytes = *base64url_decode(f.ciphertext);
         bytes.back() ^= 0x01;
         f.ciphertext = base64url_encode(bytes);
       }},
      {"truncated below tag size",
       [](EncryptedFrame& f) { f.ciphertext = base64url_encode(std::vector<std::uint8_t>(15)); }},
      {"other session with undecodable nonce",
       [](EncryptedFrame& f) {
         f.header.session_id = test_session(0x33);
         // This text is not base64, yet Authentication is expected: the session is compared before
         // the nonce is decoded.
         f.nonce = "!!";
       }},
  };
  for (const auto& [name, tamper] : tamperings) {
    EncryptedFrame frame = sealed;
    tamper(frame);
    auto opened = receiver.decrypt(frame);
    ASSERT_FALSE(opened.has_value()) << name;
    EXPECT_EQ(opened.error().kind(), Kind::Authentication) << name;
  }
  // The untouched frame still opens, so the failures came from the changes and left the receiver
  // usable.
  EXPECT_EQ(receiver.decrypt(sealed).value(), payload);
}

TEST_F(FrameCipherTest, NonceAndCiphertextMustDecodeAndMatchTheSequence) {
  const EncryptedFrame sealed = seal();
  const auto nonce_bytes = *base64url_decode(sealed.nonce);
  auto other_sequence = nonce_bytes;
  // Byte 11 is the lowest byte of the big-endian counter, so the nonce now says 1 while the header
  // says 0.
  other_sequence[11] = 1;
  const std::vector<std::uint8_t> eleven(nonce_bytes.begin(), nonce_bytes.end() - 1);
  auto thirteen = nonce_bytes;
  thirteen.push_back(0);
  struct Case {
    std::string_view name;
    std::string nonce;
    std::string ciphertext;
    Kind kind;
  };
  // A nonce that decodes to the wrong length is a mismatch, while text that does not decode is
  // InvalidBase64. The 17-character entry is of the second sort, as one character left over cannot
  // hold a byte.
  const Case cases[] = {
      {"nonce of another sequence", base64url_encode(other_sequence), sealed.ciphertext, Kind::NonceMismatch},
      {"11-byte nonce", base64url_encode(eleven), sealed.ciphertext, Kind::NonceMismatch},
      {"13-byte nonce", base64url_encode(thirteen), sealed.ciphertext, Kind::NonceMismatch},
      {"17-character nonce", sealed.nonce + "A", sealed.ciphertext, Kind::InvalidBase64},
      {"padded nonce", sealed.nonce + "==", sealed.ciphertext, Kind::InvalidBase64},
      {"padded ciphertext", sealed.nonce, sealed.ciphertext + "=", Kind::InvalidBase64},
      {"nonce mismatch is found before a bad ciphertext", base64url_encode(eleven), "*", Kind::NonceMismatch},
  };
  for (const auto& c : cases) {
    EncryptedFrame frame = sealed;
    frame.nonce = c.nonce;
    frame.ciphertext = c.ciphertext;
    auto opened = receiver.decrypt(frame);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().kind(), c.kind) << c.name;
  }
}

TEST_F(FrameCipherTest, DecryptionKeepsNoStateSoRepeatsAndOldFramesOpen) {
  const EncryptedFrame first = seal();
  const EncryptedFrame second = seal();
  // Opens sequence 1, then 0, then 0 again. A caller that must drop old or repeated frames has to
  // compare the sequences itself.
  EXPECT_EQ(receiver.decrypt(second).value(), payload);
  EXPECT_EQ(receiver.decrypt(first).value(), payload);
  EXPECT_EQ(receiver.decrypt(first).value(), payload);
}

TEST_F(FrameCipherTest, EmptyPayloadAndReusedBuffers) {
  auto empty = sender.encrypt_frame(description(), {});
  ASSERT_TRUE(empty.has_value());
  // The buffer must shrink from 5000 bytes to none and then grow to 1000, with no 0xEE left over.
  std::vector<std::uint8_t> out(5000, 0xEE), scratch;
  ASSERT_TRUE(receiver.decrypt_into(*empty, out, scratch).has_value());
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(receiver.decrypt_into(seal(), out, scratch).has_value());
  EXPECT_EQ(out, payload);
}

}  // namespace
}  // namespace qx_remote_protocol
