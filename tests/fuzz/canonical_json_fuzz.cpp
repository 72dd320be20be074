// Any parsed document has a canonical text, which reads back as the same value and is its own
// canonical form.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "protocol/canonical_json.hpp"
#include "protocol/strict_json.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx_remote_protocol;
  const auto document = parse_json_strict({reinterpret_cast<const char*>(data), size});
  if (!document) return 0;
  const auto text = canonical_json(*document);
  QX_FUZZ_CHECK(text.has_value());
  const auto reread = parse_json_strict(*text);
  QX_FUZZ_CHECK(reread.has_value());
  QX_FUZZ_CHECK(*reread == *document);
  QX_FUZZ_CHECK(canonical_json(*reread) == text);
  return 0;
}
