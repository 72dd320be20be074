/*
 * Joins the window on the calling thread to a network worker on a thread of its own. Two channels
 * link them, commands going to the worker and events coming back, and a shared flag carries
 * cancellation. The worker is started first, so a failed start returns its error before any window
 * opens.
 */
#include "controller/desktop/dashboard.hpp"

#include <atomic>

#include "client_core/runtime/runtime_thread.hpp"
#include "controller/desktop/window/dashboard_window.hpp"
#include "controller/desktop/worker/network_worker.hpp"

namespace qx_remote_controller::desktop {

using qx_remote_client_core::session_status::VisibleSessionStatus;
using qx_remote_protocol::Status;

namespace {

// The kernel keeps 15 bytes of a thread name: "qx_remote-deskt".
constexpr const char* network_thread_name = "qx_remote-desktop-network";

}  // namespace

Status run(qx_remote_client_core::api::ApiClient api, const std::filesystem::path& identity_path,
           std::shared_ptr<VisibleSessionStatus> status) {
  auto [command_sender, command_receiver] = make_unbounded_channel<Command>();
  auto [event_sender, event_receiver] = make_unbounded_channel<Event>();
  // Shared, not borrowed: the worker thread is never joined and may outlive this call.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto started = qx_remote_client_core::runtime::start_named_thread(
      network_thread_name, "cannot start the dashboard network thread",
      [api = std::move(api), identity_path, commands = std::move(command_receiver),
       events = std::move(event_sender), cancel]() mutable {
        // The closure keeps its own share of the flag, so the reference stays valid while the
        // worker runs, even after the window has dropped its share.
        network_worker(std::move(api), identity_path, std::move(commands), std::move(events), *cancel);
      });
  if (!started) return started;
  return run_window(std::move(command_sender), std::move(event_receiver), std::move(cancel),
                    std::move(status));
}

}  // namespace qx_remote_controller::desktop
