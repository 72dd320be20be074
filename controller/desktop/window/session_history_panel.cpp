/*
 * Draws the session history panel: introduction, actions, an error if there is one, and the table
 * of entries. Each frame first gives the history a chance to reload, then draws from the state
 * held in the app. The buttons change that state through the app's functions, and clearing needs a
 * second click on a separate confirmation.
 */
#include "controller/desktop/window/session_history_panel.hpp"

#include <SDL2/SDL_misc.h>

#include "client_core/api/outside_text.hpp"

namespace qx_remote_controller::desktop {

namespace {

const ImVec4 warning_red = rgb(170, 40, 30);

// Which set of buttons to draw is decided before their clicks are handled, so a click on "Clear
// history…" can bring up the confirmation in the next frame at the earliest.
void draw_actions(DesktopApp& app) {
  const SessionHistoryView& view = app.history;
  ImGui::BeginDisabled(view.folder.empty());
  // The desktop's opener with the address as its one argument (no shell between).
  if (ImGui::Button("Open folder")) (void)SDL_OpenURL(folder_url(view.folder).c_str());
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (!view.confirming_clear) {
    ImGui::BeginDisabled(view.rows.empty());
    if (ImGui::Button("Clear history…")) ask_to_clear_history(app);
    ImGui::EndDisabled();
    return;
  }
  ImGui::AlignTextToFramePadding();
  colored_text(warning_red, "Clear the whole session history? This cannot be undone.");
  ImGui::SameLine();
  if (ImGui::Button("Clear all entries")) confirm_clear_history(app);
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) cancel_clear_history(app);
}

void draw_rows(const std::vector<HistoryRow>& rows) {
  constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                    ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingStretchProp;
  // The table may be closed only if it was opened: when this returns false, nothing is drawn and
  // EndTable must not run.
  if (!ImGui::BeginTable("session_history_rows", 4, flags)) return;
  // Keeps the header row in view while the entries scroll; it has to be set before the first row.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("When", ImGuiTableColumnFlags_WidthFixed);
  // The two stretching columns share what the fixed ones leave by weight, 1 to 2: of 900 units,
  // 300 go here and 600 to the outcome.
  ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0F);
  ImGui::TableSetupColumn("Asked", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("Answer or session", ImGuiTableColumnFlags_WidthStretch, 2.0F);
  ImGui::TableHeadersRow();
  for (const HistoryRow& row : rows) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    text(row.when);
    ImGui::TableNextColumn();
    wrapped_text(row.controller);
    ImGui::TableNextColumn();
    text(row.asked);
    ImGui::TableNextColumn();
    // Pushed and popped under the same condition, so the colour stays within this cell.
    if (row.failed) ImGui::PushStyleColor(ImGuiCol_Text, warning_red);
    wrapped_text(row.outcome);
    if (row.failed) ImGui::PopStyleColor();
  }
  ImGui::EndTable();
}

}  // namespace

void draw_session_history(DesktopApp& app, const Fonts& fonts, Clock::time_point now) {
  reload_history_if_due(app, now);
  ImGui::BeginChild("session_history_panel", {0, 0}, false);
  heading(fonts, "Session history");
  wrapped_text(
      "Who asked to see this screen, what was answered and how each session went: newest first, the last " +
      std::to_string(shown_history_entries) + " entries.");
  if (!app.history.folder.empty())
    wrapped_text("Kept on this device in " +
                 qx_remote_client_core::api::display_text(app.history.folder, shown_message_limit));
  draw_actions(app);
  // The error is shown above the rows, not in place of them: entries still held remain readable.
  if (app.history.error) {
    ImGui::PushStyleColor(ImGuiCol_Text, error_red);
    wrapped_text(*app.history.error);
    ImGui::PopStyleColor();
  }
  if (app.history.rows.empty())
    text("No session requests recorded yet.");
  else
    draw_rows(app.history.rows);
  ImGui::EndChild();
}

}  // namespace qx_remote_controller::desktop
