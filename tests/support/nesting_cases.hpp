#pragma once

#include <string>
#include <vector>

#include "protocol/strict_json.hpp"

namespace qx_remote_test {

enum class NestingShape { Arrays, Objects, Alternating };

// A JSON value of arrays and/or objects nested `levels` deep (the outermost is level 1).
inline std::string nested_json(int levels, NestingShape shape) {
  std::string open;
  std::string close;
  for (int level = 0; level < levels; ++level) {
    const bool array =
        shape == NestingShape::Arrays || (shape == NestingShape::Alternating && level % 2 == 0);
    open += array ? "[" : R"({"a":)";
    close += array ? "]" : "}";
  }
  // The innermost container is empty: drop the member that would have held the next level.
  if (open.ends_with(R"({"a":)")) open.resize(open.size() - 4);
  return open + std::string(close.rbegin(), close.rend());
}

struct NestingCase {
  std::string name;
  std::string text;
  bool within_limit = false;
};

// Values nested exactly to the limit and one level past it, in each shape, and 60 KiB of pure
// nesting, for a place inside `enclosing_levels` arrays or objects of its own document.
inline std::vector<NestingCase> nesting_cases(int enclosing_levels = 0) {
  const int limit = qx_remote_protocol::kJsonNestingLimit - enclosing_levels;
  std::vector<NestingCase> cases;
  for (const auto& [shape, name] :
       {std::pair{NestingShape::Arrays, "arrays"}, std::pair{NestingShape::Objects, "objects"},
        std::pair{NestingShape::Alternating, "arrays and objects"}}) {
    cases.push_back({std::string(name) + " to the limit", nested_json(limit, shape), true});
    cases.push_back({std::string(name) + " one level past the limit", nested_json(limit + 1, shape), false});
  }
  cases.push_back({"60 KiB of nesting", nested_json(30 * 1024, NestingShape::Arrays), false});
  return cases;
}

}  // namespace qx_remote_test
