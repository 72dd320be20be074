/*
 * Seals and opens records with ChaCha20-Poly1305 under a nonce derived from a sequence number.
 * Both directions build that nonce with the same helper, so sender and receiver agree on its
 * layout. The caller supplies the sequence and must not seal twice with the same key, prefix and
 * sequence, because that would repeat a nonce.
 */
#include "protocol/sealed_record.hpp"

#include <algorithm>

#include "protocol/base64.hpp"
#include "protocol/chacha20_poly1305.hpp"

namespace qx_remote_protocol {
namespace {

AeadNonce sequence_nonce(const NoncePrefix& prefix, std::uint64_t sequence) {
  AeadNonce nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  // The most significant byte goes first: sequence 258 (0x0102) puts 0x01 in nonce[10] and 0x02 in
  // nonce[11], with zeros in nonce[4] to nonce[9].
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
  return nonce;
}

}  // namespace

ProtocolResult<SealedRecord> seal_record(const SessionKey& key, const NoncePrefix& prefix,
                                         std::uint64_t sequence, std::string_view aad,
                                         std::span<const std::uint8_t> plaintext,
                                         std::vector<std::uint8_t>& scratch) {
  const AeadNonce nonce = sequence_nonce(prefix, sequence);
  scratch.resize(plaintext.size() + kAeadTagSize);
  if (!chacha20_poly1305_seal(key.span(), nonce, aad, plaintext, scratch)) {
    return protocol_failure(ProtocolError::Kind::Encryption);
  }
  return SealedRecord{base64url_encode(nonce), base64url_encode(scratch)};
}

ProtocolStatus open_record(const SessionKey& key, std::uint64_t sequence, std::string_view nonce,
                           std::string_view ciphertext, std::string_view aad,
                           std::vector<std::uint8_t>& plaintext, std::vector<std::uint8_t>& scratch) {
  auto nonce_bytes = base64url_decode(nonce);
  if (!nonce_bytes) return std::unexpected(nonce_bytes.error());
  // The length must be settled before the copy below, which would otherwise run past the fixed
  // array.
  if (nonce_bytes->size() != AeadNonce{}.size()) return protocol_failure(ProtocolError::Kind::NonceMismatch);
  AeadNonce received{};
  std::copy(nonce_bytes->begin(), nonce_bytes->end(), received.begin());
  // Only the sequence part is checked: the prefix is the sender's own and is covered by the tag.
  const AeadNonce expected = sequence_nonce({}, sequence);
  if (!std::equal(received.begin() + 4, received.end(), expected.begin() + 4)) {
    return protocol_failure(ProtocolError::Kind::NonceMismatch);
  }
  if (auto decoded = base64url_decode_into(ciphertext, scratch); !decoded) return decoded;
  // Without this check the subtraction below would wrap around to a huge size. A ciphertext of
  // exactly the tag size passes and stands for an empty plaintext.
  if (scratch.size() < kAeadTagSize) return protocol_failure(ProtocolError::Kind::Authentication);
  plaintext.resize(scratch.size() - kAeadTagSize);
  if (!chacha20_poly1305_open(key.span(), received, aad, scratch, plaintext)) {
    // Leaves no unauthenticated bytes in the caller's buffer. The failures above return before the
    // buffer is touched, so it then still has its earlier content.
    plaintext.clear();
    return protocol_failure(ProtocolError::Kind::Authentication);
  }
  return {};
}

}  // namespace qx_remote_protocol
