#pragma once

#include <deque>
#include <mutex>

#include "control_plane/asio_types.hpp"
#include "control_plane/message_sink.hpp"

namespace qx_remote_control_plane {

// One accepted WebSocket with a bounded outgoing queue. All socket work runs on the connection's
// strand; `send` and `close` may be called from any thread.
template <typename Stream>
class WebSocketConnection final : public MessageSink,
                                  public std::enable_shared_from_this<WebSocketConnection<Stream>> {
 public:
  // What may wait in the outgoing queue before the peer counts as too slow.
  static constexpr std::size_t kQueueBudget = 8 * 1024 * 1024;
  // How long writing out the queue and the close handshake may take once closing was asked for.
  static constexpr std::chrono::seconds kCloseGrace{5};

  explicit WebSocketConnection(Stream stream)
      : socket_(std::move(stream)), wake_(socket_.get_executor()), close_deadline_(socket_.get_executor()) {}

  websocket::stream<Stream>& socket() { return socket_; }

  bool send(std::string text) override {
    {
      std::lock_guard lock(mutex_);
      if (closing_ || queued_bytes_ + text.size() > kQueueBudget) return false;
      queued_bytes_ += text.size();
      outbox_.push_back(std::move(text));
    }
    wake();
    return true;
  }

  void close() override {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      closing_ = true;
    }
    asio::post(socket_.get_executor(), [self = this->shared_from_this()] {
      self->wake_.cancel();
      self->close_deadline_.expires_after(kCloseGrace);
      self->close_deadline_.async_wait([self](const boost::system::error_code& error) {
        if (!error) self->abort();
      });
    });
  }

  // Drops the TCP connection at once; pending reads and writes fail.
  void abort() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(socket_).socket().close(ignored);
  }

  // Writes queued texts in order until closing is asked for and the queue is empty, then closes.
  asio::awaitable<void> write_loop() {
    auto self = this->shared_from_this();
    for (;;) {
      std::optional<std::string> next;
      bool closing = false;
      {
        std::lock_guard lock(mutex_);
        if (!outbox_.empty()) {
          next = std::move(outbox_.front());
          outbox_.pop_front();
          queued_bytes_ -= next->size();
        }
        closing = closing_;
      }
      if (next) {
        socket_.text(true);
        auto [error, written] =
            co_await socket_.async_write(asio::buffer(*next), asio::as_tuple(asio::use_awaitable));
        if (error) break;
        continue;
      }
      if (closing) {
        co_await socket_.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
        break;
      }
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      outbox_.clear();
    }
    close_deadline_.cancel();
    abort();
  }

 private:
  void wake() {
    asio::post(socket_.get_executor(), [self = this->shared_from_this()] { self->wake_.cancel(); });
  }

  websocket::stream<Stream> socket_;
  asio::steady_timer wake_;
  asio::steady_timer close_deadline_;
  std::mutex mutex_;
  std::deque<std::string> outbox_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
};

}  // namespace qx_remote_control_plane
