// The fast parser gives exactly the reference parser's result, at the nesting limit as elsewhere;
// any parsed document has a canonical text, equal to the document type's compact text, which reads
// back as the same value and is its own canonical form.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "protocol/canonical_json.hpp"
#include "protocol/strict_json.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx_remote_protocol;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto document = parse_json_strict(input);
  const auto reference = parse_json_strict_reference(input);
  QX_FUZZ_CHECK(document.has_value() == reference.has_value());
  // The lenient reader differs only in letting a repeated member keep its last value.
  const auto lenient = parse_json_bounded(input);
  if (reference) QX_FUZZ_CHECK(lenient && *lenient == *reference);
  if (!lenient) QX_FUZZ_CHECK(!reference);
  if (!document) return 0;
  QX_FUZZ_CHECK(*document == *reference && document->dump() == reference->dump());
  const auto text = canonical_json(*document);
  QX_FUZZ_CHECK(text.has_value());
  // For what a parser can produce, the document type's own compact writer uses the same escapes
  // and member order: the vectorised writer must agree with it byte for byte.
  QX_FUZZ_CHECK(*text == document->dump());
  const auto reread = parse_json_strict(*text);
  QX_FUZZ_CHECK(reread.has_value());
  QX_FUZZ_CHECK(*reread == *document);
  QX_FUZZ_CHECK(canonical_json(*reread) == text);
  return 0;
}
