#pragma once

#include <deque>
#include <mutex>

#include "control_plane/asio_types.hpp"
#include "control_plane/message_sink.hpp"

namespace qx_remote_control_plane {

// One accepted WebSocket with a bounded outgoing queue. All socket work runs on the connection's
// strand; `send` and `close` may be called from any thread.
class WebSocketConnection final : public MessageSink,
                                  public std::enable_shared_from_this<WebSocketConnection> {
 public:
  // What may wait in the outgoing queue before the peer counts as too slow.
  static constexpr std::size_t kQueueBudget = 8 * 1024 * 1024;
  // How long writing out the queue and the close handshake may take once closing was asked for.
  static constexpr std::chrono::seconds kCloseGrace{5};

  explicit WebSocketConnection(ByteStream stream);

  websocket::stream<ByteStream>& socket() { return socket_; }

  bool send(std::string text) override;
  void close() override;

  // Drops the TCP connection at once; pending reads and writes fail.
  void abort();

  // Writes queued texts in order until closing is asked for and the queue is empty, then closes.
  asio::awaitable<void> write_loop();

 private:
  void wake();

  websocket::stream<ByteStream> socket_;
  asio::steady_timer wake_;
  asio::steady_timer close_deadline_;
  std::mutex mutex_;
  std::deque<std::string> outbox_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
};

}  // namespace qx_remote_control_plane
