// Published vectors for the primitives under the session ciphers.
#include <gtest/gtest.h>

#include "protocol/chacha20_poly1305.hpp"
#include "protocol/hkdf_sha256.hpp"
#include "protocol/x25519.hpp"
#include "tests/support/hex.hpp"

namespace qx_remote_protocol {
namespace {

using testing::from_hex;

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  std::array<std::uint8_t, N> array{};
  // Copies exactly N bytes, so the hex text must have at least 2 * N digits: 64 for a 32-byte key.
  // Further digits would be dropped without notice.
  std::copy_n(bytes.begin(), N, array.begin());
  return array;
}

TEST(X25519, MatchesRfc7748Section61) {
  const auto alice = array_from_hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = array_from_hex<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const auto alice_public =
      array_from_hex<32>("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const auto bob_public =
      array_from_hex<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto shared = array_from_hex<32>("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

  EXPECT_EQ(x25519_public_key(alice), alice_public);
  EXPECT_EQ(x25519_public_key(bob), bob_public);
  // Each side combines its own private key with the other's public key, and both must reach the
  // same 32 bytes.
  const auto alice_secret = x25519_shared_secret(alice, bob_public);
  const auto bob_secret = x25519_shared_secret(bob, alice_public);
  // Both results are checked before they are dereferenced below.
  ASSERT_TRUE(alice_secret && bob_secret);
  EXPECT_TRUE(std::ranges::equal(alice_secret->span(), shared));
  EXPECT_TRUE(std::ranges::equal(bob_secret->span(), shared));
}

TEST(X25519, RejectsAPeerKeyThatGivesAnAllZeroSecret) {
  const auto own = array_from_hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const std::array<std::uint8_t, 32> small_order_point{};  // the identity: every product is zero
  // With this peer key the result would be the same for each private key, so an attempt to derive
  // keys from it has to stop here with no value.
  EXPECT_FALSE(x25519_shared_secret(own, small_order_point).has_value());
}

TEST(HkdfSha256, MatchesRfc5869AppendixA) {
  struct Case {
    // All fields except the name are hex text. The first step turns salt and ikm into prk; the
    // second turns prk and info into okm.
    std::string_view name, ikm, salt, info, prk, okm;
  };
  const Case cases[] = {
      {"A.1 basic", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.3 empty salt and info", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The salt comes first and the key material second. They play different parts in the
    // underlying HMAC, so swapping them gives another result. In the second case the salt is
    // empty, which HMAC treats like a key of zero bytes.
    const auto prk = hkdf_sha256_extract(from_hex(c.salt), from_hex(c.ikm));
    ASSERT_TRUE(prk.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(prk->span().begin(), prk->span().end()), from_hex(c.prk));
    // The size of the buffer sets how much is derived. 42 bytes need two SHA-256 outputs, 32 bytes
    // from the first and 10 from the second, so the chaining between blocks is tested as well.
    std::vector<std::uint8_t> okm(42);
    ASSERT_TRUE(hkdf_sha256_expand(prk->span(), testing::as_text(from_hex(c.info)), okm));
    EXPECT_EQ(okm, from_hex(c.okm));
  }
}

TEST(ChaCha20Poly1305, MatchesRfc8439Section282AndRejectsTampering) {
  // The adjacent literals join into one 114-byte text. That is more than one 64-byte cipher block,
  // so the step to the next block counter is covered.
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would "
      "be it.";
  const auto key = array_from_hex<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const auto nonce = array_from_hex<12>("070000004041424344454647");
  const std::string aad = testing::as_text(from_hex("50515253c0c1c2c3c4c5c6c7"));
  // The last 16 bytes are the tag; the ciphertext before them is as long as the plaintext.
  const auto expected = from_hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de"
      "0a9e060b"
      "2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
      "d26586ce"
      "c64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  const std::vector<std::uint8_t> plain(plaintext.begin(), plaintext.end());

  // The caller provides the room for the tag: 114 + 16 = 130 bytes. Opening goes the other way and
  // needs a buffer of the plaintext size.
  std::vector<std::uint8_t> sealed(plain.size() + kAeadTagSize);
  ASSERT_TRUE(chacha20_poly1305_seal(key, nonce, aad, plain, sealed));
  EXPECT_EQ(sealed, expected);

  std::vector<std::uint8_t> opened(plain.size());
  ASSERT_TRUE(chacha20_poly1305_open(key, nonce, aad, sealed, opened));
  EXPECT_EQ(opened, plain);

  auto flipped = sealed;
  // This byte lies in the ciphertext, whereas the change to the last byte further down hits the
  // tag.
  flipped[5] ^= 1;
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, aad, flipped, opened));
  // Starting again from the good bytes keeps it to one change at a time, so each refusal has a
  // single cause.
  flipped = sealed;
  flipped.back() ^= 0x80;
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, aad, flipped, opened));
  // The sealed bytes are intact here; the additional data is not stored in them but is covered by
  // the tag, so one extra character is enough to fail.
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, aad + "x", sealed, opened));
  auto other_nonce = nonce;
  other_nonce[0] ^= 1;
  EXPECT_FALSE(chacha20_poly1305_open(key, other_nonce, aad, sealed, opened));
}

TEST(ChaCha20Poly1305, SealsAnEmptyPlaintextToATagOnly) {
  const std::array<std::uint8_t, 32> key{1};
  const AeadNonce nonce{};
  // No plaintext means no ciphertext, so the output is exactly the 16-byte tag, and opening it
  // succeeds with an empty result.
  std::vector<std::uint8_t> sealed(kAeadTagSize);
  ASSERT_TRUE(chacha20_poly1305_seal(key, nonce, "", {}, sealed));
  std::vector<std::uint8_t> opened;
  EXPECT_TRUE(chacha20_poly1305_open(key, nonce, "", sealed, opened));
  // 15 bytes cannot hold a tag. The length has to be checked before the tag size is subtracted,
  // since 15 - 16 would wrap around in unsigned arithmetic.
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, "", std::span(sealed).first(15), opened));
}

}  // namespace
}  // namespace qx_remote_protocol
