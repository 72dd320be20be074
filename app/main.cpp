#include <memory>
#include <variant>

#include "app/cli.hpp"
#include "app/startup_dialog.hpp"
#include "app/target_thread.hpp"
#include "client_core/store/device_store.hpp"
#include "controller/desktop/dashboard.hpp"

namespace qx_remote {

using qx_remote_client_core::session_status::VisibleSessionStatus;
using qx_remote_protocol::Status;

// The dashboard on the calling thread, with its own identity discovery unless one was given.
Status run_dashboard_production_with_status(std::optional<std::filesystem::path> identity,
                                            std::shared_ptr<VisibleSessionStatus> status) {
  if (!identity) {
    auto store = qx_remote_client_core::store::DeviceStore::discover();
    if (!store) return std::unexpected(store.error());
    identity = store->path();
  }
  return qx_remote_controller::desktop::run(*identity, std::move(status));
}

}  // namespace qx_remote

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
