/*
 * Runs the desktop state code with no native window and no network worker. The state under test
 * sends commands into one channel and receives events from another; a test reads the first, and
 * applies events directly or sends them through the second. Window calls end up in lists that the
 * test can inspect. Time is a plain member, so it moves only when a test changes it.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "controller/desktop/state/desktop_app.hpp"

namespace qx_remote_test {

using namespace qx_remote_controller::desktop;

// Records what the state functions asked of the native window.
struct RecordingPort final : WindowPort {
  TextureHandle create_texture(std::uint32_t width, std::uint32_t height,
                               std::span<const std::uint8_t>) override {
    created.push_back({width, height});
    // The counter rises before it is returned, so the first handle is 41 and no two textures share
    // one.
    return ++last_texture;
  }
  void replace_texture(TextureHandle texture, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t>) override {
    replaced.push_back({texture, width, height});
  }
  void release_texture(TextureHandle texture) override { released.push_back(texture); }
  void set_fullscreen(bool on) override { fullscreen.push_back(on); }

  struct Size {
    std::uint32_t width;
    std::uint32_t height;
  };
  struct Replaced {
    TextureHandle texture;
    std::uint32_t width;
    std::uint32_t height;
  };
  TextureHandle last_texture = 40;
  std::vector<Size> created;
  std::vector<Replaced> replaced;
  std::vector<TextureHandle> released;
  std::vector<bool> fullscreen;
};

// A window state wired to real channels: the test plays the network worker on the other ends.
struct AppFixture {
  // Creates both channels first, so that the private constructor can split each pair between the
  // window state and the test.
  AppFixture() : AppFixture(make_unbounded_channel<Command>(), make_unbounded_channel<Event>()) {}

  // Every command the window has sent so far.
  std::vector<Command> sent() {
    // Draining empties the channel, so a second call returns only commands sent since the first.
    std::vector<Command> commands;
    while (auto command = commands_out.try_receive()) commands.push_back(std::move(*command));
    return commands;
  }

  void apply(Event event) { apply_event(app, std::move(event), now, port); }

  static event::RemoteFrame frame(std::uint32_t width, std::uint32_t height, std::uint16_t index = 0,
                                  std::uint16_t count = 1) {
    // Four bytes per pixel, all 0x7f: a 2 by 2 frame holds 16 bytes. Widening to size_t before
    // multiplying keeps large sizes from wrapping at 32 bits.
    return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x7f), index, count};
  }

  Clock::time_point now = Clock::time_point(std::chrono::hours(1000));
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> sharing =
      std::make_shared<qx_remote_client_core::session_status::VisibleSessionStatus>();
  CommandReceiver commands_out;
  EventSender events_in;
  RecordingPort port;
  // Stays below cancel, sharing and now: members are initialised in declaration order, and the
  // constructor passes these three to it.
  DesktopApp app;

 private:
  AppFixture(std::pair<CommandSender, CommandReceiver> commands, std::pair<EventSender, EventReceiver> events)
      : commands_out(std::move(commands.second)),
        events_in(std::move(events.first)),
        app(std::move(commands.first), std::move(events.second), cancel, sharing, now) {}
};

// T must be one of the alternatives of Command, or the call does not compile.
template <typename T>
std::size_t count_of(const std::vector<Command>& commands) {
  return static_cast<std::size_t>(
      std::ranges::count_if(commands, [](const Command& c) { return std::holds_alternative<T>(c); }));
}

}  // namespace qx_remote_test
