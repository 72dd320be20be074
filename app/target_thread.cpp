/*
 * Runs the target role on a thread of its own, which sets up a network runtime, settles the
 * identity path, spawns the supervisor coroutine there and blocks until it ends. Failures part
 * ways: one in starting the thread goes back to the caller, while a later error status is only
 * printed.
 */
#include "app/target_thread.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <iostream>

#include "agent/supervisor.hpp"
#include "client_core/runtime/runtime_thread.hpp"
#include "client_core/store/device_store.hpp"

namespace qx_remote {

using qx_remote_protocol::Status;
using StatusHandle = std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus>;

namespace {

// The kernel keeps 15 bytes of a thread name: "qx_remote-targe".
constexpr std::string_view thread_name = "qx_remote-target-supervisor";

Status run_target_role(boost::asio::thread_pool& runtime, std::optional<std::filesystem::path> identity,
                       bool synthetic_capture, StatusHandle status) {
  // The lookup happens on the target thread, so its error ends this role without reaching the code
  // that started the thread.
  if (!identity) {
    auto store = qx_remote_client_core::store::DeviceStore::discover();
    if (!store) return std::unexpected(store.error());
    identity = store->path();
  }
  auto supervised = boost::asio::co_spawn(runtime,
                                          qx_remote_agent::supervise_target_production_with_status(
                                              *identity, synthetic_capture, std::move(status)),
                                          boost::asio::use_future);
  // Blocks this thread while the pool runs the coroutine; an exception that leaves the coroutine
  // is thrown again here.
  return supervised.get();
}

}  // namespace

Status start_target_supervisor_thread(std::optional<std::filesystem::path> identity, bool synthetic_capture,
                                      StatusHandle status) {
  return qx_remote_client_core::runtime::start_named_thread(
      thread_name, "cannot start the target supervisor thread",
      [identity = std::move(identity), synthetic_capture, status = std::move(status)]() mutable {
        // The inner lambda moves the captured identity and status out, so this body can do its
        // work only once.
        const Status outcome = qx_remote_client_core::runtime::run_with_runtime(
            "cannot start target network runtime", [&](boost::asio::thread_pool& runtime) {
              return run_target_role(runtime, std::move(identity), synthetic_capture, std::move(status));
            });
        // One insertion is one locked write: the main thread may be reporting at the same moment.
        if (!outcome) std::cerr << "target_supervisor_fatal=" + outcome.error().to_string() + '\n';
      });
}

}  // namespace qx_remote
