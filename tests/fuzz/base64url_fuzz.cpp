// Decoders accept only canonical text: whatever decodes must encode back to the same text.
#include <cstdint>
#include <string_view>

#include "protocol/base64.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx_remote_protocol;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = base64url_decode(text)) {
    QX_FUZZ_CHECK(base64url_encode(*bytes) == text);
  } else {
    QX_FUZZ_CHECK(bytes.error().kind() == ProtocolError::Kind::InvalidBase64);
  }
  if (auto bytes = base64_decode(text)) {
    QX_FUZZ_CHECK(base64_encode(*bytes) == text);
  }
  return 0;
}
