#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/frame_records.hpp"
#include "protocol/protocol_error.hpp"
#include "protocol/sealed_record.hpp"
#include "protocol/secret_bytes.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_uuid.hpp"

namespace qx_remote_protocol {

// The frame AAD: "qx_remote/frame/v2|" then session UUID, sequence, width, height, monitor index,
// monitor count, pixel format and "true"/"false", separated by "|".
std::string frame_aad(const FrameHeader& header);

// Seals screen frames (target) and opens them (controller) for one session. Move-only: a copy
// would hand out the same sequence numbers, and so the same nonces, twice.
class FrameCipher {
 public:
  // Normally built by EphemeralSecret::derive_session_ciphers.
  FrameCipher(SessionKey key, SessionUuid session_id, NoncePrefix nonce_prefix,
              std::uint64_t next_sequence = 0);
  FrameCipher(FrameCipher&&) noexcept = default;
  FrameCipher& operator=(FrameCipher&&) noexcept = default;

  // Encryption for a bad monitor index/count or an exhausted counter (neither takes a number),
  // or for a cipher failure (the number taken is not reused).
  ProtocolResult<EncryptedFrame> encrypt_frame(const FrameDescription& description,
                                               std::span<const std::uint8_t> payload);

  // Stateless: old or repeated sequence numbers are the receiver's business.
  ProtocolResult<std::vector<std::uint8_t>> decrypt(const EncryptedFrame& frame) const;
  // The same, into `payload`, reusing its storage and that of `scratch` between frames.
  ProtocolStatus decrypt_into(const EncryptedFrame& frame, std::vector<std::uint8_t>& payload,
                              std::vector<std::uint8_t>& scratch) const;

  const SessionUuid& session_id() const { return session_id_; }
  std::uint64_t next_sequence() const { return sequence_.next(); }

 private:
  SessionKey key_;
  SessionUuid session_id_;
  NoncePrefix nonce_prefix_;
  SequenceCounter sequence_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace qx_remote_protocol
