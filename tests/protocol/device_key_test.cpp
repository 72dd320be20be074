/*
 * Checks the Ed25519 device key and the signature check that goes with it. Published vectors fix
 * the path from secret to public key to signature, and generated keys cover text sizes, rebuilding
 * from the secret and repeatable signing. The verification tests start from a valid triple of key,
 * message and signature and change one part at a time. The last test covers public keys that must
 * be refused whatever the signature says. Keys and signatures pass between the calls as unpadded
 * base64url text.
 */
#include "protocol/device_key.hpp"

#include <gtest/gtest.h>

#include "protocol/base64.hpp"
#include "protocol/ed25519_public_key.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/weak_ed25519_keys.hpp"

namespace qx_remote_protocol {
namespace {

using testing::from_hex;

// All fields are hex, the message included, and an empty message is a valid case.
struct Rfc8032Vector {
  std::string_view secret;
  std::string_view public_key;
  std::string_view message;
  std::string_view signature;
};

// RFC 8032 section 7.1, TEST 1 to TEST 3 and TEST SHA(abc).
constexpr Rfc8032Vector kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb"
     "4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "97"
     "16ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "3"
     "643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179"
     "c"
     "138ac17ad9bef1177331a704"},
};

// The hex must decode to at least 32 bytes, because the fixed-size span is built from the bare
// pointer and does not look at the vector's length.
DeviceKey key_from_hex(std::string_view hex) {
  const auto seed = from_hex(hex);
  return DeviceKey::from_secret(std::span<const std::uint8_t, 32>(seed.data(), 32));
}

TEST(DeviceKey, MatchesRfc8032Vectors) {
  for (const auto& vector : kRfc8032) {
    SCOPED_TRACE(vector.secret);
    const DeviceKey key = key_from_hex(vector.secret);
    const auto message = testing::as_text(from_hex(vector.message));
    EXPECT_EQ(key.public_base64url(), base64url_encode(from_hex(vector.public_key)));
    // Ed25519 signing uses no random input, so the signature can be compared with a fixed text and
    // not merely verified.
    const std::string signature = key.sign_base64url(message);
    EXPECT_EQ(signature, base64url_encode(from_hex(vector.signature)));
    EXPECT_TRUE(verify_signature_base64url(key.public_base64url(), message, signature));
  }
}

TEST(DeviceKey, GeneratedKeysHaveProtocolSizesAndDistinctSeeds) {
  const DeviceKey first = DeviceKey::generate();
  const DeviceKey second = DeviceKey::generate();
  EXPECT_NE(first.secret(), second.secret());
  const std::string public_key = first.public_base64url();
  const std::string signature = first.sign_base64url("QX-REMOTE/1\nGET\n/v1/devices");
  // A 32-byte key takes 43 characters and a 64-byte signature 86, with no padding in either.
  EXPECT_EQ(public_key.size(), 43u);
  EXPECT_EQ(signature.size(), 86u);
  EXPECT_EQ(public_key.find('='), std::string::npos);
  EXPECT_EQ(signature.find('='), std::string::npos);
  EXPECT_TRUE(base64url_decode(public_key).has_value());
  EXPECT_TRUE(base64url_decode(signature).has_value());
}

TEST(DeviceKey, RebuildingFromTheSecretGivesTheSameKeyAndDeterministicSignatures) {
  const DeviceKey key = DeviceKey::generate();
  const DeviceKey rebuilt = DeviceKey::from_secret(key.secret());
  EXPECT_EQ(rebuilt.public_base64url(), key.public_base64url());
  EXPECT_EQ(rebuilt.sign_base64url("same text"), key.sign_base64url("same text"));
  EXPECT_EQ(key.sign_base64url("same text"), key.sign_base64url("same text"));
}

TEST(VerifySignature, RejectsEveryAlteredOrMalformedPart) {
  const DeviceKey key = DeviceKey::generate();
  const DeviceKey other = DeviceKey::generate();
  const std::string message = "QX-REMOTE-REG/1\n1700000000\nnonce\nhash";
  const std::string signature = key.sign_base64url(message);
  const std::string public_key = key.public_base64url();
  // The untouched triple must pass first. Otherwise the refusals below could have a cause other
  // than the one altered part.
  ASSERT_TRUE(verify_signature_base64url(public_key, message, signature));

  std::string flipped = signature;
  // Picks another letter if the character is already 'A', so the text always changes and stays
  // valid base64url. Character 10 carries bits 60 to 65, which lie in the first half of the
  // signature, the point R.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  struct Case {
    std::string_view name;
    std::string public_key;
    std::string message;
    std::string signature;
  };
  // Some entries fail on their form before any curve arithmetic could matter. 43 characters are
  // the length of a 32-byte value, half a signature, and 42 characters that of 31 bytes, one short
  // of a key.
  const Case cases[] = {
      {"other message", public_key, message + "x", signature},
      {"other key", other.public_base64url(), message, signature},
      {"altered signature", public_key, message, flipped},
      {"padded signature", public_key, message, signature + "=="},
      {"short signature", public_key, message, signature.substr(0, 43)},
      {"padded key", public_key + "=", message, signature},
      {"key of wrong length", public_key.substr(0, 42), message, signature},
      {"empty key", "", message, signature},
      {"standard alphabet", public_key, message, "+" + signature.substr(1)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_signature_base64url(c.public_key, c.message, c.signature)) << c.name;
  }
}

// The key in the last assertion is little-endian. Its low byte eb is two below ed, the low byte of
// p = 2^255 - 19. The value between them, ec, would be p - 1, that is y = -1, the point of order
// 2.
TEST(VerifySignature, RefusesKeysOfSmallOrderAndNonCanonicalKeys) {
  // R = the neutral point and S = 0 satisfy the verification equation for the neutral key and any
  // message, and for the other small-order keys whenever the message hash is a multiple of their order.
  std::vector<std::uint8_t> forged(64, 0);
  // A point is stored as its y coordinate with the low byte first, so 1 followed by zeros is y =
  // 1, the neutral point. The last 32 bytes stay zero and are S.
  forged[0] = 1;
  const std::string forged_signature = base64url_encode(forged);
  for (const auto& weak : qx_remote_test::kWeakEd25519Keys) {
    const auto key = from_hex(weak.hex);
    EXPECT_FALSE(is_usable_ed25519_public_key(key)) << weak.name;
    // A key of order 8 fits the bare equation for about one message in eight, so a single message
    // could be refused by luck. Several messages make it likely that a missing key check would
    // show.
    for (const std::string message : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
      EXPECT_FALSE(verify_signature_base64url(base64url_encode(key), message, forged_signature)) << weak.name;
    }
  }
  // Guards the other side: a check that refuses too much would fail on ordinary keys.
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE(is_usable_ed25519_public_key(DeviceKey::generate().public_key()));
  }
  // p - 2, the largest canonical y outside the small subgroup, passes the form check.
  EXPECT_TRUE(is_usable_ed25519_public_key(
      from_hex("ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
}

}  // namespace
}  // namespace qx_remote_protocol
