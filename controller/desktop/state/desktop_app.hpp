#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "client_core/api/records.hpp"
#include "client_core/session_status/visible_session_status.hpp"
#include "controller/desktop/command.hpp"
#include "controller/desktop/event.hpp"
#include "controller/desktop/state/frame_rate.hpp"
#include "controller/desktop/state/session_history_panel.hpp"

namespace qx_remote_controller::desktop {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view window_title = "qx_remote 0.5.10 - Remote support";
inline constexpr std::string_view sharing_window_title =
    "qx_remote 0.5.10 — ACTIVE SCREEN SHARING — use Stop";
// The platform word of the window's texts.
inline constexpr std::string_view platform_word = "Linux";
// How many characters of a status or error text the status bar shows: they carry texts of the
// control plane and of the target (error answers, names, reasons).
inline constexpr std::size_t shown_message_limit = 300;
// The status after a session failed, beside its error.
inline constexpr std::string_view session_ended_status = "Session ended";
// The address book is reloaded after strictly more than this without a refresh.
inline constexpr auto refresh_interval = std::chrono::seconds(10);

// The live picture's GPU texture (an OpenGL texture name).
using TextureHandle = std::uint32_t;

// What the window's state changes need from the native window: the live picture's texture and
// full-screen mode. The state functions take it as an argument so that they run without a window.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // The texture "qx_remote_live_frame" from the first frame of a session, linear filtering.
  virtual TextureHandle create_texture(std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> rgba) = 0;
  // Replaces the content of the same texture (its size may change with the monitor).
  virtual void replace_texture(TextureHandle texture, std::uint32_t width, std::uint32_t height,
                               std::span<const std::uint8_t> rgba) = 0;
  virtual void release_texture(TextureHandle texture) = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
};

// The dashboard window's whole state. Only the GUI thread touches it.
struct DesktopApp {
  DesktopApp(CommandSender command_tx, EventReceiver event_rx, std::shared_ptr<std::atomic<bool>> cancel,
             std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> session_status,
             Clock::time_point now);

  // Queues a command for the network worker; a worker that has gone drops it silently.
  void send(Command command) const { (void)command_tx.send(std::move(command)); }

  CommandSender command_tx;
  EventReceiver event_rx;
  std::optional<TextureHandle> live_texture;
  // Spelt out rather than built with operator+ from the platform word: g++ 12 at -O2 flags that
  // concatenation in a default member initialiser with a false array-bounds warning.
  std::string register_name = "Linux support workstation";
  qx_remote_client_core::api::AddressBook address_book;
  std::string pair_code_input;
  std::string folder_name_input;
  std::string alias_input;
  std::string status = "Loading protected device identity...";
  std::optional<std::string> device_id;
  std::optional<std::string> selected_device;
  std::optional<std::string> selected_folder;
  std::optional<std::string> pair_error;
  std::optional<std::string> pairing_code;
  std::optional<std::string> placement_folder;
  std::optional<std::string> error;
  std::optional<std::string> target_version;
  std::optional<std::string> target_profile;
  Clock::time_point last_refresh;
  std::optional<Clock::time_point> pairing_expires;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> session_status;
  std::uint64_t frame_width = 0;
  std::uint64_t frame_height = 0;
  FrameRateMeter frame_rate;
  // Frames shown in the last second, as of the last time the window drained the events.
  std::uint32_t frames_per_second = 0;
  float zoom = 1.0F;
  std::uint16_t monitor_index = 0;
  std::uint16_t monitor_count = 1;
  bool session_busy = false;
  bool legal_accepted = false;
  bool legal_confirmed = false;
  bool request_input = false;
  bool input_granted = false;
  bool fullscreen = false;
  bool fit_to_window = true;
  // The picture area holds the keyboard: keys and text go to the target.
  bool picture_focused = false;
  // Keys sent as pressed and not yet released: their releases go to the target even after the
  // picture lost the keyboard, so that nothing stays held there.
  std::vector<std::uint16_t> remote_keys_down;
  // The session behind the picture failed (an error after frames, no orderly end): the live view
  // offers the way back to the devices instead of a stop that nobody would read.
  bool live_view_ended_by_error = false;
  // The error shown is the failure of a session. The refresh that follows such a failure (the
  // session no longer holds it back) must not take the error off the screen: it stays until the
  // user leaves the live view or the next action of the user reports its own outcome.
  bool error_is_session_failure = false;
  // Whether any address book has arrived yet.
  bool address_book_loaded = false;
  // The devices of the book when the pairing code was created (absent while no book was known
  // then). A code can be claimed once, and a claim adds the claiming controller to this device's
  // book: a device beyond these means the code has been used.
  std::optional<std::set<std::string>> devices_before_pairing_code;
  // This device's own session history (what its target role recorded).
  SessionHistoryView history;
};

// Which of the four states the window is in, decided anew every frame.
enum class WindowState { Legal, Register, Dashboard, Live };
WindowState window_state(const DesktopApp& app);

// One event of the worker or the controller session applied to the window's state.
void apply_event(DesktopApp& app, Event event, Clock::time_point now, WindowPort& port);
// Applies every event queued on `event_rx`, in arrival order, without waiting.
void drain_events(DesktopApp& app, Clock::time_point now, WindowPort& port);
// Sends `Refresh` when a registered, legal-accepted, idle dashboard has not refreshed for
// strictly more than ten seconds.
void refresh_if_due(DesktopApp& app, Clock::time_point now);
// Forgets the pairing code once its expiry time has come.
void expire_pairing_code(DesktopApp& app, Clock::time_point now);
// Whole seconds the pairing code has left, rounded down and never below 0.
std::uint64_t pairing_seconds_left(const DesktopApp& app, Clock::time_point now);
// The window title for this frame, from the shared sharing status.
std::string_view title_for(const qx_remote_client_core::session_status::VisibleSessionSnapshot& snapshot);
// "Session <label> — <mode>" of the active-sharing banner.
std::string sharing_banner_text(
    const qx_remote_client_core::session_status::VisibleSessionSnapshot& snapshot);
// Releases the picture and leaves full-screen mode: the main area shows the devices again. The
// end of a session does it, and so does the user after a session that failed.
void close_live_view(DesktopApp& app, WindowPort& port);
// Text without surrounding white space, as the inputs are read.
std::string trimmed(std::string_view text);
// "Register": sends `RegisterDevice` with the trimmed name (the button is disabled while it is empty).
void press_register(DesktopApp& app);

}  // namespace qx_remote_controller::desktop
