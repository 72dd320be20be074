#pragma once

#include <filesystem>
#include <optional>
#include <variant>

namespace qx_remote {

// What the command line asks for.
struct CliOptions {
  std::optional<std::filesystem::path> identity;  // full path of the identity file, taken as given
  bool synthetic_capture = false;
};

// The process must end at once with this status (help, version or a parse error already printed).
struct CliExit {
  int status;
};

// Parses the raw command-line words; help and version go to standard output (status 0), parse
// errors to standard error (status 2).
std::variant<CliOptions, CliExit> parse_cli(int argc, char** argv);

}  // namespace qx_remote
