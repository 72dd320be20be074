#pragma once

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client_core/api/api_client.hpp"

namespace qx_remote_test {

// A runtime thread for the code under test, which the test thread drives by waiting for the
// result of one operation at a time. It outlives every socket a test opens.
class WebSocketTestRuntime : public ::testing::Test {
 protected:
  WebSocketTestRuntime() : runner_([this] { io_.run(); }) {}
  ~WebSocketTestRuntime() override {
    work_.reset();
    io_.stop();
    runner_.join();
  }

  // Starts `operation` on the runtime; `slot` lets the test cancel it.
  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> operation, boost::asio::cancellation_slot slot = {}) {
    auto result = std::make_shared<std::promise<T>>();
    auto future = result->get_future();
    boost::asio::co_spawn(
        io_,
        [operation = std::move(operation), result]() mutable -> boost::asio::awaitable<void> {
          try {
            result->set_value(co_await std::move(operation));
          } catch (...) {
            result->set_exception(std::current_exception());
          }
        },
        boost::asio::bind_cancellation_slot(slot, boost::asio::detached));
    return future;
  }

  // Runs `operation` on the runtime and waits for its result.
  template <typename T>
  T run(boost::asio::awaitable<T> operation) {
    return start(std::move(operation)).get();
  }

  static qx_remote_client_core::api::ApiClient api_client(std::vector<std::string> origins) {
    auto client = qx_remote_client_core::api::ApiClient::create(origins, std::chrono::seconds(15));
    EXPECT_TRUE(client.has_value()) << client.error().to_string();
    return std::move(*client);
  }

  // An origin where nothing listens (connections are refused): a loopback port that was just free.
  static std::string unreachable_origin() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread runner_;
};

}  // namespace qx_remote_test
