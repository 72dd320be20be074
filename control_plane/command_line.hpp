#pragma once

#include <variant>

#include "control_plane/admin_options.hpp"
#include "control_plane/server.hpp"

namespace qx_remote_control_plane {

// Help, version or a usage error: print the text and exit with this status.
struct CommandLineExit {
  int status;
  std::string text;
};

// Reads the command line into server options (the TURN secret is read from its file here), or, when
// its first word is "admin", into an operator's command.
std::variant<ServerOptions, AdminOptions, CommandLineExit> parse_command_line(int argc, char** argv);

// $XDG_STATE_HOME/qx_remote_control_plane, else ~/.local/state/qx_remote_control_plane.
std::filesystem::path default_data_dir();

}  // namespace qx_remote_control_plane
