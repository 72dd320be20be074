#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// A headless Wayland desktop with screen sharing, for one test suite: sway with two outputs
// ("HEADLESS-1" 1920x1080 at 0,0 and "HEADLESS-2" 1280x720 beside it) drawn in software, PipeWire
// with its session manager, and the screen-cast portal with the wlroots backend, all on a private
// D-Bus session bus. HOME, the XDG directories and the runtime directory lie in a fresh temporary
// directory. Nobody sits at this desktop: the backend shares the output it is told to without
// asking, or its chooser cancels as a person closing the picker would. Processes are stopped by
// process id on destruction. When run as root, sway (which refuses root) runs as nobody.
class WaylandDesktop {
 public:
  // Input tests need the compositor alone: no bus, no PipeWire, no portal.
  enum class Parts { WithScreenSharing, CompositorOnly };
  explicit WaylandDesktop(Parts parts = Parts::WithScreenSharing);
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;
  ~WaylandDesktop();

  bool running() const { return running_; }
  // What a program needs to be a client of this desktop: the bus, WAYLAND_DISPLAY,
  // XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, HOME and the XDG directories (no PATH, no DISPLAY).
  const SpawnedProcess::Environment& environment() const { return environment_; }
  const std::filesystem::path& root() const { return root_.path(); }

  // The portal's answer from now on: share this output without asking, or cancel the chooser.
  // Restarts the portal's backend, which reads its choice at start.
  bool share_output(const std::string& output);
  bool cancel_chooser();

  // Shows an image (pixels 0xRRGGBB, row after row, exactly the output's size) as the output's
  // background. Each call changes the screen, so a cast of the output gets a new frame.
  bool show_image(const std::string& output, std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint32_t> pixels);
  // Ends the compositor as a crash would.
  void kill_compositor();
  // Stops the compositor as a hung one would (it reads nothing more), and lets it go on.
  void pause_compositor();
  void resume_compositor();
  // Changes an output as sway's output command does: {"scale", "2"}, {"position", "480", "0"}.
  bool configure_output(const std::string& output, const std::vector<std::string>& settings);

  // The logs of every process of the desktop, for a failing test's message.
  std::string logs() const;

  // Runs one sway command, as swaymsg does: e.g. {"[title=\"Mousepad\"]", "focus"}, which succeeds
  // only while such a window exists, or {"seat", "seat0", "cursor", "set", "10", "10"}.
  bool sway_command(const std::vector<std::string>& command) const;

 private:
  SpawnedProcess::Environment environment_with_path() const;
  bool start_bus();
  bool start_compositor();
  bool start_pipewire();
  bool start_portal();
  bool start_backend(const std::string& configuration);

  TemporaryDirectory root_;
  SpawnedProcess::Environment environment_;
  std::filesystem::path sway_socket_;
  unsigned images_shown_ = 0;
  // Declared in start order: destruction stops them the other way round.
  std::unique_ptr<SpawnedProcess> bus_;
  std::unique_ptr<SpawnedProcess> compositor_;
  std::unique_ptr<SpawnedProcess> pipewire_;
  std::unique_ptr<SpawnedProcess> session_manager_;
  std::unique_ptr<SpawnedProcess> permission_store_;
  std::unique_ptr<SpawnedProcess> backend_;
  std::unique_ptr<SpawnedProcess> portal_;
  bool running_ = false;
};

}  // namespace qx_remote_test
