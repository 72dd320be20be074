#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/capture/screen_capture.hpp"
#include "agent/input/input_injector.hpp"
#include "protocol/input_event.hpp"

namespace qx_remote_agent {

// Applies a session's remote input on a thread of its own: a desktop that is slow to take input never
// holds up the session's frames or its reading of the local Stop, however much input arrives.
// Destroying it drops what is still queued and releases every key and button the input pressed.
class InputApplier {
 public:
  // Events waiting beyond this are dropped (and logged once): a desktop that falls this far behind
  // would replay a stale past anyway.
  static constexpr std::size_t queue_limit = 1024;

  explicit InputApplier(std::unique_ptr<InputInjector> injector);
  ~InputApplier();
  InputApplier(const InputApplier&) = delete;
  InputApplier& operator=(const InputApplier&) = delete;

  // Queues one event with the monitor its pointer position refers to. A pointer move that follows
  // a move still waiting replaces it; nothing else is merged, reordered or dropped below the limit.
  void post(qx_remote_protocol::InputEvent event, const ScreenMonitor& monitor);

  // Drops what is still queued, releases everything the input pressed and ends the thread; later
  // events are dropped. Returns once done, whichever thread asked first.
  void finish();

 private:
  struct Queued {
    qx_remote_protocol::InputEvent event;
    ScreenMonitor monitor;
  };

  void run();

  std::unique_ptr<InputInjector> injector_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  bool stopping_ = false;
  bool overflow_logged_ = false;
  std::once_flag finished_;
  std::thread thread_;  // last: starts once everything it uses exists
};

// Finishes the input of every session still running: for a process that ends without unwinding its
// sessions (the dashboard closed during one), so that nothing stays pressed on the desktop.
void finish_all_remote_input();

}  // namespace qx_remote_agent
