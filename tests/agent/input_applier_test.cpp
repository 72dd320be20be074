#include "agent/input_applier.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qx_remote_agent {
namespace {

using qx_remote_protocol::InputEvent;
using namespace std::chrono_literals;

// What reached the desktop, in order; `apply` can be held to let events pile up behind it.
struct Desktop {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<InputEvent> applied;
  int releases = 0;
  int entered = 0;  // calls of apply begun
  bool held = false;

  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, done);
  }
};

class RecordingInjector : public InputInjector {
 public:
  explicit RecordingInjector(Desktop& desktop) : desktop_(desktop) {}
  qx_remote_protocol::Status apply(const InputEvent& event, const ScreenMonitor&) override {
    std::unique_lock lock(desktop_.mutex);
    ++desktop_.entered;
    desktop_.changed.notify_all();
    desktop_.changed.wait(lock, [&] { return !desktop_.held; });
    desktop_.applied.push_back(event);
    desktop_.changed.notify_all();
    return {};
  }
  void release_all() override {
    const std::lock_guard lock(desktop_.mutex);
    ++desktop_.releases;
    desktop_.changed.notify_all();
  }

 private:
  Desktop& desktop_;
};

InputEvent move(std::uint16_t x) {
  return {InputEvent::PointerMove{x, x}};
}
InputEvent key(std::uint16_t code, bool pressed) {
  return {InputEvent::Key{code, pressed}};
}

void hold(Desktop& desktop, bool held) {
  const std::lock_guard lock(desktop.mutex);
  desktop.held = held;
  desktop.changed.notify_all();
}

// Moves that wait behind a slow desktop collapse into the newest; keys never do, and order holds.
TEST(InputApplier, WaitingMovesCollapseIntoTheNewestAndNothingElseIsMergedOrReordered) {
  Desktop desktop;
  {
    InputApplier applier(std::make_unique<RecordingInjector>(desktop));
    hold(desktop, true);
    applier.post(move(1), {});  // taken by the desktop at once, then held there
    ASSERT_TRUE(desktop.wait_for([&] { return desktop.entered == 1; }));
    for (std::uint16_t x = 2; x <= 100; ++x) applier.post(move(x), {});
    applier.post(key(0x41, true), {});
    applier.post(move(101), {});
    applier.post(move(102), {});
    applier.post(key(0x41, false), {});
    hold(desktop, false);
    ASSERT_TRUE(desktop.wait_for([&] { return desktop.applied.size() >= 5; }));
  }
  const std::vector<InputEvent> expected = {move(1), move(100), key(0x41, true), move(102), key(0x41, false)};
  EXPECT_EQ(desktop.applied, expected);
  EXPECT_EQ(desktop.releases, 1);
}

// The process's way out releases what a session's input holds, whatever thread the session is on,
// and the session's own end afterwards changes nothing.
TEST(InputApplier, TheProcessEndReleasesOnceAndLaterInputIsDropped) {
  Desktop desktop;
  std::atomic<bool> posting{true};
  std::thread session([&] {
    InputApplier applier(std::make_unique<RecordingInjector>(desktop));
    for (std::uint16_t code = 0; posting; code = (code + 1) % 200) applier.post(key(code, true), {});
  });
  ASSERT_TRUE(desktop.wait_for([&] { return !desktop.applied.empty(); }));
  finish_all_remote_input();
  std::size_t applied_at_finish = 0;
  {
    const std::lock_guard lock(desktop.mutex);
    applied_at_finish = desktop.applied.size();
    EXPECT_EQ(desktop.releases, 1);
  }
  std::this_thread::sleep_for(50ms);
  posting = false;
  session.join();
  const std::lock_guard lock(desktop.mutex);
  EXPECT_EQ(desktop.applied.size(), applied_at_finish);
  EXPECT_EQ(desktop.releases, 1);
}

// A desktop that stops taking input gets no more than the queue holds; the rest is dropped.
TEST(InputApplier, ABackedUpDesktopIsNotQueuedForWithoutBound) {
  Desktop desktop;
  {
    InputApplier applier(std::make_unique<RecordingInjector>(desktop));
    hold(desktop, true);
    applier.post(key(1, true), {});
    ASSERT_TRUE(desktop.wait_for([&] { return desktop.entered == 1; }));
    for (std::size_t index = 0; index < InputApplier::queue_limit + 500; ++index)
      applier.post(key(static_cast<std::uint16_t>(index % 2), index % 2 == 0), {});
    hold(desktop, false);
    ASSERT_TRUE(desktop.wait_for([&] { return desktop.applied.size() >= 1 + InputApplier::queue_limit; }));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(desktop.applied.size(), 1 + InputApplier::queue_limit);
}

}  // namespace
}  // namespace qx_remote_agent
