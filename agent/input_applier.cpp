/*
 * Passes input events from the session to the injector through a bounded queue that one worker
 * thread empties. mutex_ guards the queue and the stop flag, but is not held while the injector
 * works. Once stopping, the worker leaves what is queued and releases everything as its last act.
 * A process-wide list of live appliers lets all of them be finished at once.
 */
#include "agent/input_applier.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/log_line.hpp"

namespace qx_remote_agent {

using qx_remote_protocol::InputEvent;

namespace {

// The appliers alive in this process.
struct Running {
  std::mutex mutex;
  std::vector<InputApplier*> appliers;
};

Running& running() {
  static Running instance;
  return instance;
}

}  // namespace

InputApplier::InputApplier(std::unique_ptr<InputInjector> injector)
    : injector_(std::move(injector)), thread_([this] { run(); }) {
  const std::lock_guard lock(running().mutex);
  running().appliers.push_back(this);
}

InputApplier::~InputApplier() {
  {
    // Off the list first, so finish_all_remote_input cannot reach an applier that is being
    // destroyed.
    const std::lock_guard lock(running().mutex);
    std::erase(running().appliers, this);
  }
  finish();
}

void InputApplier::finish() {
  // A second caller waits in call_once until the first has joined the thread, which may be joined
  // only once.
  std::call_once(finished_, [this] {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  });
}

void finish_all_remote_input() {
  const std::lock_guard lock(running().mutex);
  for (InputApplier* applier : running().appliers) applier->finish();
}

void InputApplier::post(InputEvent event, const ScreenMonitor& monitor) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    const bool move = std::holds_alternative<InputEvent::PointerMove>(event.value);
    if (move && !queue_.empty() &&
        std::holds_alternative<InputEvent::PointerMove>(queue_.back().event.value)) {
      // No wake-up is needed: the queue was not empty, so one was already sent.
      queue_.back() = {std::move(event), monitor};
      return;
    }
    if (queue_.size() >= queue_limit) {
      if (!std::exchange(overflow_logged_, true))
        log_error("remote_input_dropped=the desktop does not take input as fast as it arrives");
      return;
    }
    queue_.push_back({std::move(event), monitor});
  }
  wake_.notify_one();
}

void InputApplier::run() {
  pthread_setname_np(pthread_self(), "qx_remote-input");
  bool desktop_failed = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    // Events are still taken off after a failure, so the queue does not fill up.
    if (desktop_failed) continue;
    lock.unlock();
    if (auto applied = injector_->apply(next.event, next.monitor); !applied) {
      // The desktop went away: the rest of the session is view only.
      log_error("remote_input_error=" + applied.error().to_string());
      desktop_failed = true;
    }
    lock.lock();
  }
  lock.unlock();
  injector_->release_all();
}

}  // namespace qx_remote_agent
