#pragma once

#include <variant>

#include "control_plane/server.hpp"

namespace qx_remote_control_plane {

// Help or version text was asked for: print it and exit with this status.
struct CommandLineExit {
  int status;
  std::string text;
};

// Reads the command line into server options (the TURN secret is read from its file here).
std::variant<ServerOptions, CommandLineExit> parse_command_line(int argc, char** argv);

// $XDG_STATE_HOME/qx_remote_control_plane, else ~/.local/state/qx_remote_control_plane.
std::filesystem::path default_data_dir();

}  // namespace qx_remote_control_plane
