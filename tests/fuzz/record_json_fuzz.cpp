// The identity record reader: whatever it accepts is a whole record that writes back to text it
// reads again as the same record.
#include <cstdint>
#include <string_view>

#include "client_core/store/record_json.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx_remote_client_core::store;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = read_record_json(text);
  if (!record) {
    QX_FUZZ_CHECK(record.error().message() == "invalid protected device identity");
    return 0;
  }
  const auto written = write_record_json(*record);
  QX_FUZZ_CHECK(written.has_value());
  const auto again = read_record_json(*written);
  QX_FUZZ_CHECK(again.has_value());
  QX_FUZZ_CHECK(again->secret == record->secret);
  QX_FUZZ_CHECK(again->device_id == record->device_id);
  QX_FUZZ_CHECK(again->accepted_legal_version == record->accepted_legal_version);
  return 0;
}
