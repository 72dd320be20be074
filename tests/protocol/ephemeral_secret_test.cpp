/*
 * Checks the key agreement of a session: each peer combines its own ephemeral secret with the
 * other's public bytes and gets one cipher for frames and one for input. Fixed values pin down the
 * key derivation and the public key. A full exchange then sends a frame one way and an input event
 * the other. The remaining tests show that a different peer cannot open a frame and that unusable
 * public keys give a key derivation error. Deriving is called on a moved secret, so public bytes
 * are read before it.
 */
#include "protocol/ephemeral_secret.hpp"

#include <gtest/gtest.h>

#include "protocol/base64.hpp"
#include "tests/protocol/session_fixtures.hpp"
#include "tests/support/hex.hpp"

namespace qx_remote_protocol {
namespace {

using testing::from_hex;

// Dereferenced without a check during static initialisation, so the literal must stay a valid
// UUID.
const SessionUuid kSession = *SessionUuid::parse("0123abcd-4567-89ef-0123-456789abcdef");

// Copies the key into a vector so that it can be compared with what from_hex returns.
std::vector<std::uint8_t> bytes_of(const SessionKey& key) {
  return {key.span().begin(), key.span().end()};
}

// The hex must decode to at least 32 bytes, as the span takes its length from the type and not
// from the vector.
EphemeralSecret secret_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  return EphemeralSecret::from_bytes(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

TEST(SessionKeys, DeriveTheKnownKeysFromTheSharedSecretAndSession) {
  // Expected keys computed independently with HMAC-SHA256 (RFC 5869 by hand) over the RFC 7748
  // shared secret; the two labels give two different keys.
  const auto shared = from_hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  const SecretBytes<32> secret(std::span<const std::uint8_t, 32>(shared.data(), 32));
  auto keys = derive_session_keys(secret, kSession);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(bytes_of(keys->frame),
            from_hex("dba9e396415d851a75a9aa8593490cad56cbb9cf7563bb132377395f2226bf6c"));
  EXPECT_EQ(bytes_of(keys->input),
            from_hex("bf951c76c5caf8f4b067241471efe520a29411e820904f1786273f11bceb16f3"));
}

TEST(EphemeralSecret, BothPeersDeriveMatchingCiphersFromEachOthersPublicKey) {
  auto target = EphemeralSecret::generate();
  auto controller = EphemeralSecret::generate();
  // Both public values must be taken now, because the secrets are moved from below.
  const auto target_public = target.public_bytes();
  const auto controller_public = controller.public_bytes();
  EXPECT_NE(target_public, controller_public);

  auto target_ciphers = std::move(target).derive_session_ciphers(controller_public, kSession);
  auto controller_ciphers = std::move(controller).derive_session_ciphers(target_public, kSession);
  ASSERT_TRUE(target_ciphers && controller_ciphers);
  EXPECT_EQ(target_ciphers->frame.next_sequence(), 0u);
  // Empty and not 0 before the first input, since 0 is itself a sequence number.
  EXPECT_EQ(controller_ciphers->input.last_accepted_sequence(), std::nullopt);

  const std::vector<std::uint8_t> payload{1, 2, 3};
  // Three bytes are not a full 1x1 rgba8 picture, yet sealing must succeed: the payload size is
  // not checked against the description.
  auto frame = target_ciphers->frame.encrypt_frame({"rgba8", 1, 1, 0, 1, false}, payload);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(controller_ciphers->frame.decrypt(*frame).value(), payload);

  const InputEvent select{InputEvent::SelectMonitor{1}};
  auto input = controller_ciphers->input.encrypt(select);
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(target_ciphers->input.decrypt(*input).value(), select);

  // The two peers draw their own nonce prefixes.
  auto reply = controller_ciphers->frame.encrypt_frame({"rgba8", 1, 1, 0, 1, false}, payload);
  ASSERT_TRUE(reply.has_value());
  const auto target_nonce = *base64url_decode(frame->nonce);
  const auto controller_nonce = *base64url_decode(reply->nonce);
  // Compares only the 4 prefix bytes. Both frames are the first of their cipher, so the other 8
  // nonce bytes are equal, and both peers hold the same frame key. With equal prefixes one nonce
  // would be used twice under one key, which ChaCha20-Poly1305 forbids.
  EXPECT_FALSE(std::equal(target_nonce.begin(), target_nonce.begin() + 4, controller_nonce.begin()));
}

TEST(EphemeralSecret, PublicBytesFollowRfc7748) {
  const auto secret = secret_from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const auto public_key = secret.public_bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(public_key.begin(), public_key.end()),
            from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
}

TEST(EphemeralSecret, AnotherSessionOrPeerGivesKeysThatDoNotOpen) {
  auto target = EphemeralSecret::generate();
  auto controller = EphemeralSecret::generate();
  auto stranger = EphemeralSecret::generate();
  const auto target_public = target.public_bytes();
  auto sender = std::move(target).derive_session_ciphers(controller.public_bytes(), kSession);
  // The stranger uses the right session and the right target key but its own secret, so the
  // failure comes from the shared secret alone.
  auto wrong_peer = std::move(stranger).derive_session_ciphers(target_public, kSession);
  ASSERT_TRUE(sender && wrong_peer);
  auto frame = sender->frame.encrypt_frame({"jpeg", 2, 2, 0, 1, false}, std::vector<std::uint8_t>(10));
  EXPECT_EQ(wrong_peer->frame.decrypt(*frame).error().kind(), ProtocolError::Kind::Authentication);
}

TEST(EphemeralSecret, RejectsUnusablePeerKeysWithKeyDerivation) {
  const std::vector<std::vector<std::uint8_t>> peer_keys = {
      std::vector<std::uint8_t>(31, 9),
      std::vector<std::uint8_t>(33, 9),
      {},
      std::vector<std::uint8_t>(32, 0),  // small-order point: the shared secret would be all zero
  };
  for (const auto& peer_key : peer_keys) {
    // Each case needs a new secret, because deriving takes it as an rvalue.
    auto ciphers = EphemeralSecret::generate().derive_session_ciphers(peer_key, kSession);
    ASSERT_FALSE(ciphers.has_value()) << peer_key.size();
    EXPECT_EQ(ciphers.error().kind(), ProtocolError::Kind::KeyDerivation);
  }
}

}  // namespace
}  // namespace qx_remote_protocol
