#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/input_event.hpp"
#include "protocol/input_records.hpp"
#include "protocol/protocol_error.hpp"
#include "protocol/sealed_record.hpp"
#include "protocol/secret_bytes.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_uuid.hpp"

namespace qx_remote_protocol {

// The input AAD: "qx_remote/input/v1|" session UUID "|" sequence "|" kind.
std::string input_aad(const SessionUuid& session_id, std::uint64_t sequence, std::string_view kind);

// Seals input events (controller) and opens them with a replay window (target). Move-only, like
// FrameCipher, so sequence numbers and nonces are never handed out twice.
class InputCipher {
 public:
  // Normally built by EphemeralSecret::derive_session_ciphers.
  InputCipher(SessionKey key, SessionUuid session_id, NoncePrefix nonce_prefix,
              std::uint64_t next_sequence = 0);
  InputCipher(InputCipher&&) noexcept = default;
  InputCipher& operator=(InputCipher&&) noexcept = default;

  // InvalidInput for an event that fails validation (no number taken); Encryption for an exhausted
  // counter (no number taken) or a cipher failure (the number taken is not reused).
  ProtocolResult<EncryptedInput> encrypt(const InputEvent& event);

  // Checks session (Authentication), replay window (InputReplay), nonce, tag, event JSON,
  // validation and header kind, in that order. Only an accepted input moves the window.
  ProtocolResult<InputEvent> decrypt(const EncryptedInput& input);

  const SessionUuid& session_id() const { return session_id_; }
  std::uint64_t next_sequence() const { return sequence_.next(); }
  std::optional<std::uint64_t> last_accepted_sequence() const { return last_accepted_sequence_; }

 private:
  SessionKey key_;
  SessionUuid session_id_;
  NoncePrefix nonce_prefix_;
  SequenceCounter sequence_;
  std::optional<std::uint64_t> last_accepted_sequence_;
};

}  // namespace qx_remote_protocol
