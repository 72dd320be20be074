/*
 * Starts threads and Asio pools so that a refusal by the system comes back as an error value
 * instead of an exception.
 */
#include "client_core/runtime/runtime_thread.hpp"

#include <pthread.h>

#include <optional>
#include <system_error>
#include <thread>

namespace qx_remote_client_core::runtime {

using qx_remote_protocol::Error;
using qx_remote_protocol::Status;

namespace {

// pthread_setname_np rejects a longer name outright instead of shortening it, so the cut has to
// happen first.
constexpr std::size_t kernel_thread_name_limit = 15;

}  // namespace

Status start_named_thread(std::string_view name, std::string failure, std::move_only_function<void()> body) {
  try {
    std::thread([name = std::string(name.substr(0, kernel_thread_name_limit)),
                 body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      body();
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(Error(std::move(failure), error.code()));
  }
  return {};
}

Status run_with_runtime(std::string failure,
                        std::move_only_function<Status(boost::asio::thread_pool&)> body) {
  std::optional<boost::asio::thread_pool> runtime;
  try {
    runtime.emplace();
  } catch (const std::system_error& error) {
    return std::unexpected(Error(std::move(failure), error.code()));
  }
  // Called outside the try block, so an exception from body is not mistaken for a failed start.
  // The pool's destructor stops it before joining, so work still queued at that point may not run.
  return body(*runtime);
}

}  // namespace qx_remote_client_core::runtime
