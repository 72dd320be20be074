#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "protocol/error.hpp"

namespace qx_remote_controller::desktop {

// A queue between two threads that never blocks its senders: values arrive in the order they were
// sent. The channel closes for the receiver when the last sender is gone (after the values already
// queued), and for the senders when the receiver is gone.
template <typename T>
class ChannelState {
 public:
  qx_remote_protocol::Status push(T value) {
    {
      const std::lock_guard lock(mutex_);
      if (!receiver_open_) return qx_remote_protocol::fail("channel closed");
      values_.push_back(std::move(value));
    }
    ready_.notify_one();
    return {};
  }

  // Waits at most `limit` (without one, for as long as it takes) for a value or for the last
  // sender to go.
  std::optional<T> pop(std::optional<std::chrono::steady_clock::duration> limit) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !values_.empty() || senders_ == 0; };
    if (limit)
      ready_.wait_for(lock, *limit, ready);
    else
      ready_.wait(lock, ready);
    if (values_.empty()) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

  void add_sender() {
    const std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    {
      const std::lock_guard lock(mutex_);
      --senders_;
    }
    ready_.notify_all();
  }

  void drop_receiver() {
    const std::lock_guard lock(mutex_);
    receiver_open_ = false;
    values_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> values_;
  std::size_t senders_ = 0;
  bool receiver_open_ = true;
};

template <typename T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {
    state_->add_sender();
  }
  ChannelSender(const ChannelSender& other) : ChannelSender(other.state_) {}
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() {
    if (state_) state_->drop_sender();
  }

  // Fails with "channel closed" once the receiver is gone.
  qx_remote_protocol::Status send(T value) const { return state_->push(std::move(value)); }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelReceiver() { release(); }

  // The next value; waits for it. Nothing once every sender is gone and the queue is empty.
  std::optional<T> receive() { return state_->pop(std::nullopt); }
  // The next value if one is queued.
  std::optional<T> try_receive() { return state_->pop(std::chrono::steady_clock::duration::zero()); }
  // The next value if one arrives within `limit`.
  std::optional<T> receive_for(std::chrono::steady_clock::duration limit) { return state_->pop(limit); }

 private:
  void release() {
    if (state_) state_->drop_receiver();
  }

  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace qx_remote_controller::desktop
