#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "client_core/transport/signal_connection.hpp"

namespace qx_remote_test {

// One end of an in-memory session socket: what one end sends, the other's `next` returns, as
// JSON text in between (so the wire form is what a test sees).
class InMemorySignal : public qx_remote_client_core::transport::SignalConnection {
 public:
  // An item carrying an error marks the end: closing an Asio channel would drop what it still
  // holds.
  using Pipe = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
  InMemorySignal(std::shared_ptr<Pipe> inbox, std::shared_ptr<Pipe> outbox);
  ~InMemorySignal() override;

  boost::asio::awaitable<qx_remote_protocol::Result<nlohmann::json>> next() override;
  // Never waits: the pipe has no bound, so the limit is never reached.
  boost::asio::awaitable<qx_remote_protocol::Status> send(
      nlohmann::json message,
      qx_remote_client_core::websocket::SendLimit limit = qx_remote_client_core::websocket::SendLimit::within(
          qx_remote_client_core::websocket::default_send_limit)) override;
  // Puts a raw text on the way to the other end.
  bool send_text(std::string text);
  // The next text sent to this end, if one is waiting.
  std::optional<std::string> try_take_text();

 private:
  std::shared_ptr<Pipe> inbox_;
  std::shared_ptr<Pipe> outbox_;
  bool ended_ = false;
};

std::pair<std::unique_ptr<InMemorySignal>, std::unique_ptr<InMemorySignal>> make_signal_pair(
    boost::asio::any_io_executor executor);

}  // namespace qx_remote_test
