#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/store/session_history.hpp"
#include "controller/desktop/event.hpp"

namespace qx_remote_controller::desktop {

struct DesktopApp;

// How many entries of this device's session history the panel shows, newest first.
inline constexpr std::size_t shown_history_entries = 200;
// While the panel is shown, its entries are read again after this long: the target side of this
// process adds to them at any time.
inline constexpr auto history_reload_interval = std::chrono::seconds(5);

// One entry as the panel writes it: every text that came from outside already display text.
struct HistoryRow {
  std::string when;
  std::string controller;
  std::string asked;
  std::string outcome;
  bool failed = false;  // an error, or a prompt nobody saw: drawn as a warning
  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

// The panel "Session history": who asked to see this screen, what was answered, how each session
// went. Only the GUI thread touches it.
struct SessionHistoryView {
  bool shown = false;            // the panel is chosen instead of the device panel
  std::vector<HistoryRow> rows;  // written once when loaded, not at every frame
  std::string folder;            // where the history file lives, as the worker reported it
  std::optional<std::string> error;
  std::optional<std::chrono::steady_clock::time_point> requested_at;
  bool confirming_clear = false;  // "Clear history…" was pressed; the clearing waits for its confirmation
};

HistoryRow history_row(const qx_remote_client_core::store::HistoryEntry& entry);

// "file://" and the folder with every byte outside the unreserved characters and "/" escaped, so
// the desktop reads the whole path as one address.
std::string folder_url(std::string_view folder);

void show_session_history(DesktopApp& app, bool shown);
// Asks the worker for the entries when the panel is shown and has not asked for the interval.
void reload_history_if_due(DesktopApp& app, std::chrono::steady_clock::time_point now);
void apply_history_loaded(SessionHistoryView& view, event::SessionHistoryLoaded loaded);
// "Clear history…", then "Clear all entries" or "Cancel".
void ask_to_clear_history(DesktopApp& app);
void confirm_clear_history(DesktopApp& app);
void cancel_clear_history(DesktopApp& app);

}  // namespace qx_remote_controller::desktop
