/*
 * Turns stored history entries into the text rows of a panel and keeps that panel's state in
 * `app.history`. Reading is a round trip: `reload_history_if_due` sends a request, and
 * `apply_history_loaded` later replaces the rows with the answer. Clearing takes two calls in
 * order, `ask_to_clear_history` and then `confirm_clear_history`, with a flag between them that
 * hiding the panel or cancelling resets.
 */
#include "controller/desktop/state/session_history_panel.hpp"

#include <cctype>
#include <ctime>

#include "client_core/api/outside_text.hpp"
#include "controller/desktop/state/desktop_app.hpp"

namespace qx_remote_controller::desktop {

namespace store = qx_remote_client_core::store;
using qx_remote_client_core::api::display_text;

namespace {

// Gives "?" when the time cannot be broken down into a calendar date. `strftime` returns 0 when
// the result does not fit the 64 bytes, so an overlong format gives an empty string rather than a
// cut one.
std::string local_time(std::uint64_t seconds, const char* format) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (localtime_r(&time, &parts) == nullptr) return "?";
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

// Smaller units are cut off, not rounded: 3725 seconds give 3725 / 3600 = 1 and 3725 / 60 % 60 =
// 2, so "1 h 2 min", and the last 5 seconds are dropped.
std::string duration_text(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

std::string answer_text(store::ConsentAnswer answer) {
  switch (answer) {
    case store::ConsentAnswer::Declined:
      return "Declined";
    case store::ConsentAnswer::ViewOnly:
      return "Allowed: view only";
    case store::ConsentAnswer::ViewAndControl:
      return "Allowed: view and control";
    case store::ConsentAnswer::PromptNotShown:
      return "Refused: the prompt could not be shown";
  }
  return {};
}

std::string end_text(const store::SessionRun& run) {
  switch (run.ended_by) {
    case store::SessionEnd::LocalStop:
      return "stopped on this device";
    case store::SessionEnd::RemoteStop:
      return "stopped by the controller";
    case store::SessionEnd::Error:
      return "ended by an error: " + display_text(run.error, shown_message_limit);
  }
  return {};
}

std::string session_text(std::uint64_t started_at, const store::SessionRun& run) {
  // Both times are unsigned, so an end before the start (a clock set back) would wrap to a huge
  // length; it counts as 0 instead.
  const std::uint64_t length = run.ended_at > started_at ? run.ended_at - started_at : 0;
  std::string text = "Session until " + local_time(run.ended_at, "%H:%M:%S") + " (" + duration_text(length) +
                     "), " + end_text(run) + ". ";
  if (!run.transport.empty()) text += "Transport: " + display_text(run.transport, shown_message_limit) + ". ";
  if (!run.route.empty()) text += "Route: " + display_text(run.route, shown_message_limit) + ". ";
  return text + std::to_string(run.frames_sent) + (run.frames_sent == 1 ? " frame sent." : " frames sent.");
}

}  // namespace

HistoryRow history_row(const store::HistoryEntry& entry) {
  HistoryRow row{
      .when = local_time(entry.at, "%Y-%m-%d %H:%M:%S"),
      .controller =
          display_text(entry.controller_name) + " (" + display_text(entry.controller_device_id) + ")",
      .asked = entry.requested == store::RequestedAccess::ScreenAndInput ? "Screen + input" : "Screen",
      .outcome = {},
      .failed = false};
  if (const auto* decision = std::get_if<store::ConsentDecision>(&entry.what)) {
    row.outcome = answer_text(decision->answer);
    row.failed = decision->answer == store::ConsentAnswer::PromptNotShown;
  } else {
    // `std::get` throws if the entry holds a third kind of record, so a new kind needs its own
    // branch before this one. For a run, `entry.at` serves as the start of the session.
    const auto& run = std::get<store::SessionRun>(entry.what);
    row.outcome = session_text(entry.at, run);
    row.failed = run.ended_by == store::SessionEnd::Error;
  }
  return row;
}

std::string folder_url(std::string_view folder) {
  constexpr std::string_view kept = "-._~/";
  constexpr char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : folder) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x80 && std::isalnum(byte)) || kept.find(c) != std::string_view::npos) {
      url += c;
    } else {
      url += '%';
      url += hex[byte >> 4U];
      url += hex[byte & 0xFU];
    }
  }
  return url;
}

void show_session_history(DesktopApp& app, bool shown) {
  app.history.shown = shown;
  // Without this, a reopened panel would still be waiting for the confirmation of an earlier
  // press.
  if (!shown) app.history.confirming_clear = false;
}

void reload_history_if_due(DesktopApp& app, std::chrono::steady_clock::time_point now) {
  if (!app.history.shown) return;
  // An empty `requested_at` means the first request goes out at once. Hiding the panel keeps the
  // time, so reopening it within the interval sends nothing new.
  if (app.history.requested_at && now - *app.history.requested_at <= history_reload_interval) return;
  app.send(command::LoadSessionHistory{shown_history_entries});
  // Stamped when asking, not when the answer comes, so a slow answer does not cause a request at
  // every frame.
  app.history.requested_at = now;
}

void apply_history_loaded(SessionHistoryView& view, event::SessionHistoryLoaded loaded) {
  view.rows.clear();
  for (const auto& entry : loaded.entries) view.rows.push_back(history_row(entry));
  view.folder = std::move(loaded.folder);
  // A load without an error also removes the message of an earlier failed one.
  view.error = loaded.error ? std::optional(display_text(*loaded.error, shown_message_limit)) : std::nullopt;
}

void ask_to_clear_history(DesktopApp& app) {
  app.history.confirming_clear = true;
}

void confirm_clear_history(DesktopApp& app) {
  // The flag is reset before sending, so a second confirmation without a new question does
  // nothing.
  if (!app.history.confirming_clear) return;
  app.history.confirming_clear = false;
  app.send(command::ClearSessionHistory{});
}

void cancel_clear_history(DesktopApp& app) {
  app.history.confirming_clear = false;
}

}  // namespace qx_remote_controller::desktop
