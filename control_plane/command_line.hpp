#pragma once

#include <variant>

#include "control_plane/server.hpp"

namespace qx_remote_control_plane {

// Every usage error ends the program with this status, whichever check found it.
inline constexpr int usage_error_status = 2;

// Help, version or a usage error: print the text and exit with this status.
struct CommandLineExit {
  int status;
  std::string text;
};

// Reads the command line into server options (the TURN secret is read from its file here).
std::variant<ServerOptions, CommandLineExit> parse_command_line(int argc, char** argv);

// $XDG_STATE_HOME/qx_remote_control_plane, else ~/.local/state/qx_remote_control_plane.
std::filesystem::path default_data_dir();

}  // namespace qx_remote_control_plane
