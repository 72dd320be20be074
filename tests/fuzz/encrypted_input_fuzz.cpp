// Untrusted input envelopes: reading and opening must fail cleanly, and no rejected input may
// move the replay window.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "protocol/input_cipher.hpp"
#include "protocol/strict_json.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx_remote_protocol;
  const auto document = parse_json_strict({reinterpret_cast<const char*>(data), size});
  if (!document) return 0;
  const auto input = read_encrypted_input(*document);
  if (!input) return 0;
  const nlohmann::json written = *input;
  QX_FUZZ_CHECK(read_encrypted_input(written) == *input);

  std::array<std::uint8_t, 32> key{};
  key.fill(0x42);
  std::array<std::uint8_t, 16> session{};
  session.fill(0x11);
  InputCipher cipher(SessionKey(key), SessionUuid(session), NoncePrefix{1, 2, 3, 4});
  // A window already in place, so the replay rule is exercised too.
  auto first = InputCipher(SessionKey(key), SessionUuid(session), NoncePrefix{5, 6, 7, 8}, 7)
                   .encrypt({qx_remote_protocol::InputEvent::SelectMonitor{0}});
  QX_FUZZ_CHECK(first && cipher.decrypt(*first));
  if (auto event = cipher.decrypt(*input)) {
    QX_FUZZ_CHECK(event->validate().has_value());
    QX_FUZZ_CHECK(cipher.last_accepted_sequence() == input->header.sequence);
  } else {
    QX_FUZZ_CHECK(cipher.last_accepted_sequence() == 7u);
  }
  return 0;
}
