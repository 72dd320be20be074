#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "protocol/error.hpp"

namespace qx_remote_protocol {

// How deeply arrays and objects may nest in JSON that comes from outside. The deepest message the
// wire carries nests a few levels; the limit keeps every recursive walk of a parsed document
// (canonical writing, copying, writing out) far from the end of the stack. The outermost array or
// object is level 1.
inline constexpr int kJsonNestingLimit = 64;
// The cause a parser gives for a document nested deeper than the limit.
inline constexpr std::string_view kJsonNestingTooDeep = "JSON nesting is too deep";

// Parses JSON text into the document type within the nesting limit, but rejects an object that
// repeats a member name anywhere in the document (the document type would silently keep the last
// one, so a signed or authenticated record could be read differently by two readers). Never throws.
//
// Frames make this hot (a frame message is close to 1 MB): the text is parsed with a SIMD parser
// and converted; anything that parser does not take as is (errors, repeated members, numbers it
// cannot hold exactly as the document type does, deep nesting) goes through
// parse_json_strict_reference, so the result is always the reference result.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// The document type's own parser with duplicate detection: the behaviour parse_json_strict keeps.
Result<nlohmann::json> parse_json_strict_reference(std::string_view text);

// The document type's own parser within the nesting limit; a repeated member keeps its last value.
// For JSON from outside where nothing is signed over the members as sent. A failure is the parser's
// message alone (such as kJsonNestingTooDeep): the caller says what it was reading. Never throws.
Result<nlohmann::json> parse_json_bounded(std::string_view text);

}  // namespace qx_remote_protocol
