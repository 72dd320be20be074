/*
 * Lets other threads queue text for one WebSocket while a single coroutine, write_loop, does the
 * writing. send and close change only the queue and the flag under the mutex, then post a cancel
 * of wake_ to the socket's executor, which is how the sleeping loop learns of work. After close
 * the loop still drains the queue, and a timer cuts the connection if that takes too long.
 */
#include "control_plane/websocket_connection.hpp"

namespace qx_remote_control_plane {

WebSocketConnection::WebSocketConnection(ByteStream stream)
    : socket_(std::move(stream)), wake_(socket_.get_executor()), close_deadline_(socket_.get_executor()) {}

bool WebSocketConnection::send(std::string text) {
  {
    std::lock_guard lock(mutex_);
    // The total may reach the budget exactly: with 10 bytes left, a text of 10 is queued and one
    // of 11 is refused whole.
    if (closing_ || queued_bytes_ + text.size() > kQueueBudget) return false;
    queued_bytes_ += text.size();
    outbox_.push_back(std::move(text));
  }
  wake();
  return true;
}

void WebSocketConnection::close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
  }
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->wake_.cancel();
    self->close_deadline_.expires_after(kCloseGrace);
    self->close_deadline_.async_wait([self](const boost::system::error_code& error) {
      if (!error) self->abort();
    });
  });
}

void WebSocketConnection::abort() {
  socket_.next_layer().close();
}

asio::awaitable<void> WebSocketConnection::write_loop() {
  auto self = shared_from_this();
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
    // No wake-up is lost: nothing suspends between the queue check and this wait, so a cancel
    // posted meanwhile to the same executor runs after the wait has begun.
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

void WebSocketConnection::wake() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
}

}  // namespace qx_remote_control_plane
