#pragma once

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace qx_remote_test {

// Runs one coroutine on the context until it finishes and returns its value.
template <typename T>
T run_coroutine(boost::asio::io_context& context, boost::asio::awaitable<T> coroutine) {
  auto done = boost::asio::co_spawn(context, std::move(coroutine), boost::asio::use_future);
  context.restart();
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) context.run_one();
  return done.get();
}

// Runs one coroutine to completion on a private runtime, as a plain thread would.
template <typename T>
T run_awaitable(boost::asio::awaitable<T> coroutine) {
  boost::asio::io_context context;
  return run_coroutine(context, std::move(coroutine));
}

}  // namespace qx_remote_test
