#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::runtime {

// Starts a detached thread that runs `body`. Its name (cut to the 15 bytes the kernel keeps) is what
// ps, top and debuggers show for it. Fails only when the thread cannot be started: with `failure`
// and the system's reason as its cause.
qx_remote_protocol::Status start_named_thread(std::string_view name, std::string failure,
                                              std::move_only_function<void()> body);

// Runs `body` on a runtime of its own, an Asio thread pool that `body` may hand to its coroutines
// and that is joined when `body` returns. A runtime that cannot start fails with `failure` and the
// system's reason as its cause, and `body` never runs.
qx_remote_protocol::Status run_with_runtime(
    std::string failure, std::move_only_function<qx_remote_protocol::Status(boost::asio::thread_pool&)> body);

}  // namespace qx_remote_client_core::runtime
