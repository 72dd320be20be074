#include <cstdio>

#include "control_plane/command_line.hpp"
#include "control_plane/request_log.hpp"

int main(int argc, char** argv) {
  using namespace qx_remote_control_plane;
  auto parsed = parse_command_line(argc, argv);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  auto& options = std::get<ServerOptions>(parsed);
  const bool turn = !options.turn.urls.empty();
  const bool tls = options.tls_certificate.has_value();
  auto server = Server::start(std::move(options));
  if (!server) {
    std::fprintf(stderr, "control_plane_error=%s\n", server.error().to_string().c_str());
    return 1;
  }
  for (const auto& endpoint : (*server)->endpoints()) {
    log_line(std::string("control_plane_listening=") + (tls ? "https://" : "http://") + endpoint);
  }
  if (!turn) log_line("control_plane_turn=disabled");
  (*server)->run_until_signalled();
  log_line("control_plane_stopped");
  return 0;
}
