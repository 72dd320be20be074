#include <memory>
#include <variant>

#include "app/cli.hpp"
#include "app/dashboard_entry.hpp"
#include "app/startup_dialog.hpp"
#include "app/target_thread.hpp"

int main(int argc, char** argv) {
  auto parsed = qx_remote::parse_cli(argc, argv);
  if (auto* exit = std::get_if<qx_remote::CliExit>(&parsed)) return exit->status;
  auto& options = std::get<qx_remote::CliOptions>(parsed);

  auto status = std::make_shared<qx_remote_client_core::session_status::VisibleSessionStatus>();
  qx_remote_protocol::Status started =
      qx_remote::start_target_supervisor_thread(options.identity, options.synthetic_capture, status);
  if (started) started = qx_remote::run_dashboard_production_with_status(options.identity, status);
  if (!started) qx_remote::show_startup_failure(started.error());
  return 0;
}
