#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace qx_remote_client_core::transport {

// The bounded queue of received data-channel texts between the pump and the session loop. Its end
// is an item of its own (closing an Asio channel would drop the texts it still holds), so the
// reader still gets every text queued before it.
class InboundQueue {
 public:
  static constexpr std::size_t capacity = 16;

  explicit InboundQueue(boost::asio::any_io_executor executor);

  // Waits for room; false once the reader has gone.
  boost::asio::awaitable<bool> push(std::string text);
  // Marks the end after the texts already queued, with why the channel ended when this end knows.
  boost::asio::awaitable<void> finish(std::string cause = {});
  // The next text, or nothing at the end (and at every pop after it). Nothing too when the pop was
  // cancelled.
  boost::asio::awaitable<std::optional<std::string>> pop();
  // The reader is gone: the writer stops at its next push and queued texts are never read.
  void close_reader();
  // The cause given to finish, once pop has reached the end; empty when none was given.
  const std::string& end_cause() const { return end_cause_; }

 private:
  std::string end_cause_;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> channel_;
};

}  // namespace qx_remote_client_core::transport
