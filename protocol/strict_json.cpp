#include "protocol/strict_json.hpp"

#include <simdjson.h>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

namespace qx_remote_protocol {
namespace {

// Converts what the SIMD parser read; false where the reference parser must decide instead.
// `depth` counts the arrays and objects around `element`.
bool convert(simdjson::dom::element element, nlohmann::json& out, int depth = 0) {
  using Type = simdjson::dom::element_type;
  const bool container = element.type() == Type::ARRAY || element.type() == Type::OBJECT;
  if (container && depth == kJsonNestingLimit) return false;
  switch (element.type()) {
    case Type::ARRAY: {
      out = nlohmann::json::array();
      auto& array = out.get_ref<nlohmann::json::array_t&>();
      const simdjson::dom::array children = element.get_array().value_unsafe();
      for (const simdjson::dom::element child : children) {
        if (!convert(child, array.emplace_back(), depth + 1)) return false;
      }
      return true;
    }
    case Type::OBJECT: {
      out = nlohmann::json::object();
      auto& object = out.get_ref<nlohmann::json::object_t&>();
      const simdjson::dom::object members = element.get_object().value_unsafe();
      for (const simdjson::dom::key_value_pair member : members) {
        const auto [slot, inserted] = object.try_emplace(std::string(member.key));
        if (!inserted || !convert(member.value, slot->second, depth + 1)) return false;
      }
      return true;
    }
    case Type::INT64: {
      // The document type keeps non-negative integers unsigned.
      const std::int64_t value = element.get_int64().value_unsafe();
      if (value >= 0) {
        out = static_cast<std::uint64_t>(value);
      } else {
        out = value;
      }
      return true;
    }
    case Type::UINT64:
      out = element.get_uint64().value_unsafe();
      return true;
    case Type::DOUBLE: {
      // "-0" is an integer zero for the document type but a negative zero here.
      const double value = element.get_double().value_unsafe();
      if (value == 0 && std::signbit(value)) return false;
      out = value;
      return true;
    }
    case Type::STRING:
      out = std::string(element.get_string().value_unsafe());
      return true;
    case Type::BOOL:
      out = element.get_bool().value_unsafe();
      return true;
    case Type::NULL_VALUE:
      out = nullptr;
      return true;
  }
  return false;
}

enum class Members { RefuseRepeated, LastWins };

// Thrown out of the parser's callback: the parser has no other way to stop at once.
struct NestingTooDeep {};

// The document, or the parser's own message.
Result<nlohmann::json> parse_document(std::string_view text, Members members) {
  using Event = nlohmann::json::parse_event_t;
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;
  // `depth` is the number of arrays and objects already open around the event.
  const auto check = [&](int depth, Event event, nlohmann::json& parsed) {
    const bool refuse_repeated = members == Members::RefuseRepeated;
    switch (event) {
      case Event::array_start:
        if (depth >= kJsonNestingLimit) throw NestingTooDeep{};
        break;
      case Event::object_start:
        if (depth >= kJsonNestingLimit) throw NestingTooDeep{};
        if (refuse_repeated) open_objects.emplace_back();
        break;
      case Event::object_end:
        if (refuse_repeated) open_objects.pop_back();
        break;
      case Event::key:
        if (refuse_repeated && !open_objects.back().insert(parsed.get<std::string>()).second && !repeated) {
          repeated = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.begin(), text.end(), check);
  } catch (const NestingTooDeep&) {
    return fail(std::string(kJsonNestingTooDeep));
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
  if (repeated) return fail("repeated member \"" + *repeated + "\"");
  return value;
}

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  // One parser and one padded copy of the text per thread, reused from frame to frame.
  thread_local simdjson::dom::parser parser;
  thread_local std::vector<char> padded;
  if (padded.size() < text.size() + simdjson::SIMDJSON_PADDING)
    padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
  std::copy(text.begin(), text.end(), padded.begin());
  simdjson::dom::element root;
  nlohmann::json value;
  if (parser.parse(padded.data(), text.size(), false).get(root) == simdjson::SUCCESS &&
      convert(root, value)) {
    return value;
  }
  return parse_json_strict_reference(text);
}

Result<nlohmann::json> parse_json_strict_reference(std::string_view text) {
  auto value = parse_document(text, Members::RefuseRepeated);
  if (!value) return fail("invalid JSON", std::move(value.error()));
  return value;
}

Result<nlohmann::json> parse_json_bounded(std::string_view text) {
  return parse_document(text, Members::LastWins);
}

}  // namespace qx_remote_protocol
