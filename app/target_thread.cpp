#include "app/target_thread.hpp"

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <iostream>
#include <system_error>
#include <thread>

#include "agent/supervisor.hpp"
#include "client_core/store/device_store.hpp"

namespace qx_remote {

using qx_remote_protocol::Error;
using qx_remote_protocol::Status;
using StatusHandle = std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus>;

namespace {

constexpr const char* thread_name = "qx_remote-target-supervisor";

void name_current_thread() {
  // The kernel keeps at most 15 bytes of a thread name.
  const std::string short_name = std::string(thread_name).substr(0, 15);
  pthread_setname_np(pthread_self(), short_name.c_str());
}

Status run_target_role(std::optional<std::filesystem::path> identity, bool synthetic_capture,
                       StatusHandle status) {
  std::optional<boost::asio::thread_pool> runtime;
  try {
    runtime.emplace();
  } catch (const std::system_error& error) {
    return std::unexpected(Error("cannot start target network runtime", error.code()));
  }
  if (!identity) {
    auto store = qx_remote_client_core::store::DeviceStore::discover();
    if (!store) return std::unexpected(store.error());
    identity = store->path();
  }
  auto supervised = boost::asio::co_spawn(*runtime,
                                          qx_remote_agent::supervise_target_production_with_status(
                                              *identity, synthetic_capture, std::move(status)),
                                          boost::asio::use_future);
  return supervised.get();
}

}  // namespace

Status start_target_supervisor_thread(std::optional<std::filesystem::path> identity, bool synthetic_capture,
                                      StatusHandle status) {
  try {
    std::thread([identity = std::move(identity), synthetic_capture, status = std::move(status)]() mutable {
      name_current_thread();
      const Status outcome = run_target_role(std::move(identity), synthetic_capture, std::move(status));
      // One insertion is one locked write: the main thread may be reporting at the same moment.
      if (!outcome) std::cerr << "target_supervisor_fatal=" + outcome.error().to_string() + '\n';
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(Error("cannot start the target supervisor thread", error.code()));
  }
  return {};
}

}  // namespace qx_remote
