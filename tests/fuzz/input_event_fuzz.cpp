// Untrusted event JSON: a readable event writes back to text that reads as the same event.
#include <cstdint>
#include <string_view>

#include "protocol/input_event.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx_remote_protocol;
  const auto event = read_input_event({reinterpret_cast<const char*>(data), size});
  if (!event) {
    QX_FUZZ_CHECK(event.error().kind() == ProtocolError::Kind::InvalidInput);
    return 0;
  }
  (void)event->validate();
  const auto text = write_input_event(*event);
  QX_FUZZ_CHECK(text.has_value());  // read text is valid UTF-8, so it can always be written
  const auto again = read_input_event(*text);
  QX_FUZZ_CHECK(again && *again == *event);
  return 0;
}
