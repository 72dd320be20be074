// Untrusted frame envelopes: reading and opening must fail cleanly, and a readable record must
// survive a write/read round trip unchanged.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "protocol/frame_cipher.hpp"
#include "protocol/strict_json.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

// Key, session id and nonce prefix are constants, so a saved input meets the same cipher on every
// run and its result can be reproduced.
qx_remote_protocol::FrameCipher make_cipher() {
  using namespace qx_remote_protocol;
  std::array<std::uint8_t, 32> key{};
  key.fill(0x42);
  std::array<std::uint8_t, 16> session{};
  session.fill(0x11);
  return FrameCipher(SessionKey(key), SessionUuid(session), NoncePrefix{1, 2, 3, 4});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx_remote_protocol;
  // Built on the first call and then shared by later inputs; being const, it offers decrypt only
  // as a const operation.
  static const FrameCipher cipher = make_cipher();
  const auto document = parse_json_strict({reinterpret_cast<const char*>(data), size});
  if (!document) return 0;
  const auto frame = read_encrypted_frame(*document);
  if (!frame) return 0;
  const nlohmann::json written = *frame;
  // This also fails when the written record is refused, because a result without a value never
  // equals a frame.
  QX_FUZZ_CHECK(read_encrypted_frame(written) == *frame);
  // A payload that opens gets no further check; a refusal of any kind but these three aborts.
  if (auto payload = cipher.decrypt(*frame); !payload) {
    const auto kind = payload.error().kind();
    QX_FUZZ_CHECK(kind == ProtocolError::Kind::Authentication || kind == ProtocolError::Kind::InvalidBase64 ||
                  kind == ProtocolError::Kind::NonceMismatch);
  }
  return 0;
}
