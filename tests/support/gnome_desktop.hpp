#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// A headless GNOME desktop for one test suite: mutter as a Wayland compositor with one virtual
// 1920x1080 monitor drawn in software, PipeWire with its session manager, and the desktop portal
// with its GNOME backend, all on a private D-Bus session bus. HOME, the XDG directories and the
// runtime directory lie in a fresh temporary directory. When run as root, mutter and PipeWire run as
// nobody (mutter's screen streams go through PipeWire, so both must be the same user).
//
// The backend asks before it shares the screen, in a dialog on this desktop. Nobody sits here: a
// test says beforehand how the next dialog is answered, and the fixture answers it with the keyboard
// (keys typed through mutter's own remote desktop interface, the way a person would move through the
// dialog with Tab and Space). Processes are stopped by process id on destruction.
class GnomeDesktop {
 public:
  GnomeDesktop();
  GnomeDesktop(const GnomeDesktop&) = delete;
  GnomeDesktop& operator=(const GnomeDesktop&) = delete;
  ~GnomeDesktop();

  bool running() const { return running_; }
  // What a program needs to be a client of this desktop: the bus, WAYLAND_DISPLAY,
  // XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, HOME and the XDG directories (no PATH, no DISPLAY).
  const SpawnedProcess::Environment& environment() const { return environment_; }
  const std::filesystem::path& root() const { return root_.path(); }

  enum class Answer {
    Share,                // the screen sharing dialog: pick the monitor, Share
    ShareWithControl,     // the remote desktop dialog: allow remote interaction, Share
    ShareWithoutControl,  // the remote desktop dialog: Share, leaving remote interaction off
    Cancel,               // either: close it without sharing
  };
  // Answers the next dialog the backend opens (from now on, within `limit`) on a thread of the
  // fixture's own, so that the test can make the request that opens it. One answer at a time.
  void answer_next_dialog(Answer answer, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Whether the answer was given (waits for the thread); false if no dialog opened in time.
  bool dialog_answered();
  // How many dialogs the backend has opened so far.
  std::size_t dialogs_opened() const;

  // The logs of every process of the desktop, for a failing test's message.
  std::string logs() const;

 private:
  struct Keyboard;
  SpawnedProcess::Environment environment_with_path() const;
  std::vector<std::string> as_nobody(std::vector<std::string> argv) const;
  bool start_bus();
  bool start_compositor();
  bool start_pipewire();
  bool start_portal();

  TemporaryDirectory root_;
  SpawnedProcess::Environment environment_;
  // Declared in start order: destruction stops them the other way round.
  std::unique_ptr<SpawnedProcess> bus_;
  std::unique_ptr<SpawnedProcess> compositor_;
  std::unique_ptr<SpawnedProcess> pipewire_;
  std::unique_ptr<SpawnedProcess> session_manager_;
  std::unique_ptr<SpawnedProcess> permission_store_;
  std::unique_ptr<SpawnedProcess> backend_;
  std::unique_ptr<SpawnedProcess> portal_;
  std::unique_ptr<Keyboard> keyboard_;
  bool running_ = false;
};

}  // namespace qx_remote_test
