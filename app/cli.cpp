#include "app/cli.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

namespace qx_remote {

namespace {

constexpr const char* about = "Visible consent-first remote support";
constexpr const char* version_text = "qx_remote 0.5.10";
constexpr int parse_error_status = 2;

// Usage and error texts name the program as it was started (the last path component).
std::string program_name(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return "qx_remote";
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  return name.empty() ? "qx_remote" : name;
}

}  // namespace

std::variant<CliOptions, CliExit> parse_cli(int argc, char** argv) {
  CLI::App cli(about, program_name(argc, argv));
  cli.set_version_flag("-V,--version", version_text, "Print version");
  cli.set_help_flag("-h,--help", "Print help");

  // Taken as raw bytes: a path that is not UTF-8 reaches the identity store unchanged.
  std::string identity;
  CliOptions options;
  auto* identity_option = cli.add_option("--identity", identity)->option_text("<IDENTITY>");
  cli.add_flag("--synthetic-capture", options.synthetic_capture,
               "Use a visible synthetic test pattern instead of the real screen")
      ->disable_flag_override();

  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return CliExit{cli.exit(help, std::cout, std::cerr)};
  } catch (const CLI::CallForVersion&) {
    std::cout << version_text << '\n';
    return CliExit{0};
  } catch (const CLI::ParseError& error) {
    (void)cli.exit(error, std::cerr, std::cerr);
    return CliExit{parse_error_status};
  }
  if (identity_option->count() > 0) options.identity = std::filesystem::path(identity);
  return options;
}

}  // namespace qx_remote
