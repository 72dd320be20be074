/*
 * Turns the parsed command line into one of three outcomes: a printed text with its exit status,
 * an administrative command, or a server that runs until it is signalled.
 */
#include <cstdio>

#include "control_plane/admin_command.hpp"
#include "control_plane/command_line.hpp"
#include "control_plane/request_log.hpp"

int main(int argc, char** argv) {
  using namespace qx_remote_control_plane;
  auto parsed = parse_command_line(argc, argv);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  if (auto* admin = std::get_if<AdminOptions>(&parsed)) return run_admin(*admin, stdout, stderr);
  // std::get throws when the variant holds another alternative, so the cases above have to return
  // first.
  auto& options = std::get<ServerOptions>(parsed);
  // Both flags are taken before `options` is moved into Server::start; afterwards its contents can
  // no longer be relied on.
  const bool turn = !options.turn.urls.empty();
  const bool tls = options.tls_certificate.has_value();
  auto server = Server::start(std::move(options));
  if (!server) {
    log_error("control_plane_error", server.error().to_string());
    return 1;
  }
  for (const auto& endpoint : (*server)->endpoints()) {
    log_line(std::string("control_plane_listening=") + (tls ? "https://" : "http://") + endpoint);
  }
  if (const auto metrics = (*server)->metrics_endpoint()) {
    log_line("control_plane_metrics_listening=http://" + *metrics + "/metrics");
  }
  if (!turn) log_line("control_plane_turn=disabled");
  (*server)->run_until_signalled();
  log_line("control_plane_stopped");
  return 0;
}
