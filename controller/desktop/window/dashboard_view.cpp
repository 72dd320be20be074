/*
 * Draws the whole window anew for each frame with ImGui. `draw_frame` first takes in events and
 * timed work, then draws the banner, header and pairing panel, and below them the one area that
 * `window_state` selects. The drawing functions read `DesktopApp` directly, and widgets write
 * their input back into it; clicks change that state or send commands. Because the drawing code
 * runs top to bottom, a change made by one widget is already seen by those drawn after it in the
 * same frame. ImGui's pushes and begins must be matched on every path, early returns included.
 */
#include "controller/desktop/window/dashboard_view.hpp"

#include <imgui_stdlib.h>

#include "client_core/api/outside_text.hpp"
#include "client_core/store/device_record.hpp"
#include "controller/desktop/state/connection_tree.hpp"
#include "controller/desktop/window/live_view_panel.hpp"
#include "controller/desktop/window/session_history_panel.hpp"
#include "qx_remote/build_config.hpp"

namespace qx_remote_controller::desktop {

namespace {

namespace build_config = qx_remote::build_config;
using qx_remote_client_core::api::display_text;
using qx_remote_client_core::session_status::VisibleSessionSnapshot;
using qx_remote_client_core::store::current_legal_version;

const ImVec4 white = rgb(255, 255, 255);
const ImVec4 sharing_red = rgb(119, 42, 35);

// A disabled ImGui button never reports a click, so callers can run their action on `true` without
// testing the condition again.
bool button(const char* label, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label);
  ImGui::EndDisabled();
  return clicked;
}

void draw_sharing_banner(const Fonts& fonts, const VisibleSessionSnapshot& snapshot,
                         qx_remote_client_core::session_status::VisibleSessionStatus& status) {
  {
    // The inner scope destroys the frame object before the spacer below is drawn, so the gap is
    // not part of the red area.
    FramedSection frame(ImGui::ColorConvertFloat4ToU32(sharing_red),
                        ImGui::ColorConvertFloat4ToU32(sharing_red), 12, 6);
    ImGui::PushFont(fonts.banner);
    colored_text(white, "● ACTIVE SCREEN SHARING");
    ImGui::PopFont();
    ImGui::SameLine(0, 16);
    colored_text(white, sharing_banner_text(snapshot));
    ImGui::SameLine(0, 16);
    ImGui::PushFont(fonts.bold);
    ImGui::PushStyleColor(ImGuiCol_Text, sharing_red);
    ImGui::PushStyleColor(ImGuiCol_Button, white);
    // The stop goes straight to the session status object instead of through `app.send`. The
    // snapshot in hand stays as it was, so the banner still shows for the rest of this frame.
    if (ImGui::Button("Stop sharing now")) status.request_stop();
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
  }
  ImGui::Dummy({0, 6});
}

void draw_header(DesktopApp& app, const Fonts& fonts) {
  ImGui::AlignTextToFramePadding();
  heading(fonts, "qx_remote");
  ImGui::SameLine();
  ImGui::PushFont(fonts.mono);
  text("v0.5.10");
  ImGui::PopFont();
  row_separator();
  text("Consent-first remote support");
  row_separator();
  text("This device: " + (app.device_id ? display_text(*app.device_id) : "not registered"));
  ImGui::SameLine();
  if (ImGui::Button("Refresh")) app.send(command::Refresh{});
}

void draw_pairing_panel(const DesktopApp& app, const Fonts& fonts, Clock::time_point now) {
  FramedSection frame(rgb32(235, 247, 244), rgb32(105, 176, 156), 12, ImGui::GetStyle().FrameRounding);
  heading(fonts, "Provide access to this device");
  ImGui::SameLine(0, 16);
  ImGui::AlignTextToFramePadding();
  text("A fresh code is valid for five minutes and can be used once.");
  // Both the code and its expiry must be present, since the countdown below needs the second.
  // `draw_frame` calls `expire_pairing_code` with the same `now` just before this panel.
  if (!app.pairing_code || !app.pairing_expires) {
    ImGui::AlignTextToFramePadding();
    text("No active access code.");
    ImGui::SameLine();
    if (ImGui::Button("Generate 8-digit access code")) app.send(command::CreatePairingCode{});
    wrapped_text("The target owner still approves every screen-sharing session locally after pairing.");
    return;
  }
  WrappingRow row;
  const std::string expires = "expires in " + std::to_string(pairing_seconds_left(app, now)) + "s";
  row.next(row.text_width("One-time 8-digit code:"));
  text("One-time 8-digit code:");
  // The code font is pushed before the width is taken, because ImGui measures text in the current
  // font; measured in the normal font, the row could wrap at the wrong place.
  ImGui::PushFont(fonts.code);
  row.next(row.text_width(*app.pairing_code));
  colored_text(rgb(0, 102, 79), *app.pairing_code);
  ImGui::PopFont();
  row.next(row.text_width(expires));
  text(expires);
  wrapped_text(
      "Give this code only to the intended controller. Your public device ID is not a pairing credential.");
}

void draw_legal_dialog(DesktopApp& app, const Fonts& fonts) {
  {
    FramedSection frame(rgb32(248, 250, 252), rgb32(210, 220, 226), 12, ImGui::GetStyle().ChildRounding);
    heading(fonts, "Legal and privacy — B2B pilot");
    wrapped_text("Version " + std::string(current_legal_version) +
                 ". qx_remote is for devices your organization owns or is authorized to administer.");
    wrapped_text(
        "Every target session still requires separate visible local approval. Accepting these terms is not "
        "blanket "
        "consent to screen capture.");
    hyperlink("Privacy notice", build_config::privacy_url);
    row_separator();
    hyperlink("B2B Terms / EULA", build_config::terms_url);
    row_separator();
    hyperlink("Support and downloads", build_config::support_url);
    ImGui::Checkbox(
        "I am authorized to bind my organization and accept the B2B pilot terms and privacy notice.",
        &app.legal_confirmed);
    // Sending the command does not close the dialog. It is drawn again until `window_state`
    // reports something other than `Legal`.
    if (button("Accept and continue", app.legal_confirmed)) app.send(command::AcceptLegal{});
  }
  // The status bar, which otherwise shows `app.error`, is drawn only with the main area, so this
  // dialog and the registration form show the error themselves.
  if (app.error) colored_text(error_red, *app.error);
}

void draw_registration(DesktopApp& app, const Fonts& fonts) {
  heading(fonts, "Register this " + std::string(platform_word) + " device");
  wrapped_text("A protected Ed25519 identity has been created in the desktop Secret Service keyring.");
  ImGui::SetNextItemWidth(360);
  ImGui::InputText("##register_name", &app.register_name);
  ImGui::SameLine();
  // The name is trimmed for the test, so one made of spaces alone leaves the button disabled.
  if (button("Register", !trimmed(app.register_name).empty())) press_register(app);
  if (app.error) colored_text(error_red, *app.error);
}

void draw_status_bar(const DesktopApp& app) {
  WrappingRow row;
  row.next(row.text_width(app.status));
  text(app.status);
  if (app.error) {
    row_separator();
    row.next(row.text_width(*app.error));
    colored_text(error_red, *app.error);
  }
  row_separator();
  const std::string legal = "Legal " + std::string(current_legal_version);
  row.next(row.text_width(legal));
  text(legal);
  row_separator();
  row.next(row.text_width(build_config::terms_url));
  hyperlink(build_config::terms_url, build_config::terms_url);
}

// The tree's rows and folder sections drawn with the toolkit.
class ImGuiTreeDrawer final : public TreeDrawer {
 public:
  // Keeps a reference, not a copy: the drawer must not outlive the string it is given.
  // `draw_tree_panel` makes a new one for each frame.
  explicit ImGuiTreeDrawer(const std::optional<std::string>& selected_folder)
      : selected_folder_(selected_folder) {}

  bool device_row(const AddressBookDevice& device, bool selected) override {
    // The rows share the label "##device", so the device id on the ID stack is what tells them
    // apart; without it ImGui would mix up their clicks.
    ImGui::PushID(device.public_id.c_str());
    ImGui::PushStyleColor(ImGuiCol_Text, device.online ? online_green : rgb(130, 130, 130));
    const RowClick row = selectable_text("##device", device_row_text(device), selected);
    ImGui::PopStyleColor();
    // The text goes in as an argument of "%s", so a percent sign in a device's data is not read as
    // a format.
    if (row.hovered) ImGui::SetTooltip("%s", device_row_tooltip(device).c_str());
    ImGui::PopID();
    return row.clicked;
  }

  // Returns whether the folder is open. Only then has `TreePush` run, so `close_folder` must be
  // called once after a `true` and not after a `false`. `title_clicked` is set but never cleared
  // here, so the caller has to start it as false.
  bool open_folder(const AddressBookGroup& folder, bool& title_clicked) override {
    // A row of our own rather than the toolkit's tree node, whose arrow would stand beside the
    // title's own "▾". The open state is kept under the folder id, so it survives renames and
    // refreshes; a click on the "▾" opens or closes the folder, a click on the rest selects it.
    ImGui::PushID(folder.id.c_str());
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID open_id = ImGui::GetID("open");
    // A folder without a stored state counts as open. The storage belongs to the current ImGui
    // window, and `open_id` is made under the folder's pushed id, so each folder has its own
    // entry.
    bool open = storage.GetBool(open_id, true);
    // Read before the row is drawn, since drawing moves the cursor on; the click test below needs
    // the row's left edge.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked =
        selectable_text("##folder", folder_row_text(folder), folder.id == selected_folder_).clicked;
    ImGui::PopID();
    if (clicked) {
      const float marker_end = at.x + ImGui::CalcTextSize("▾ ").x;
      // Compares where the button went down, not where the pointer is now. With the row at x = 20
      // and a marker 18 wide, the border is at 38: a press at 30 toggles the folder, one at 45
      // selects it.
      if (ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left].x < marker_end) {
        open = !open;
        storage.SetBool(open_id, open);
      } else {
        title_clicked = true;
      }
    }
    if (open) ImGui::TreePush(folder.id.c_str());
    return open;
  }

  void close_folder() override { ImGui::TreePop(); }

 private:
  const std::optional<std::string>& selected_folder_;
};

void draw_tree_panel(DesktopApp& app, const Fonts& fonts, float height) {
  ImGui::BeginChild("connection_tree_panel", {370, height}, false);
  heading(fonts, "Connection tree");
  text("● Online   ○ Offline (status is also written as text)");
  ImGui::Separator();
  // The controls under the tree are measured first because the tree takes what is left. With frame
  // rows of 30 and text lines of 20 they reserve 2 * 30 + 4 * 20 = 140, or 200 with a pairing
  // error. The tree keeps at least 80 even when that pushes the controls down. A control added
  // below needs its height added here.
  const float controls_height = 2 * ImGui::GetFrameHeightWithSpacing() +
                                4 * ImGui::GetTextLineHeightWithSpacing() +
                                (app.pair_error ? 3 * ImGui::GetTextLineHeightWithSpacing() : 0);
  ImGui::BeginChild("tree", {0, std::max(ImGui::GetContentRegionAvail().y - controls_height, 80.0F)}, false);
  ImGuiTreeDrawer drawer(app.selected_folder);
  const TreeClicks clicks = draw_tree(drawer, app.address_book, app.selected_device);
  ImGui::EndChild();
  // Clicks are gathered while the tree is drawn and applied afterwards, so the selection that the
  // drawer refers to does not change halfway through the rows.
  apply_tree_clicks(app, clicks);
  ImGui::Separator();
  wrapped_text("Pair a target with the one-time code shown on that target");
  ImGui::SetNextItemWidth(150);
  // The input returns true in the frame of an edit, so `pair_input_changed` runs before `can_pair`
  // decides on the button beside it.
  if (ImGui::InputTextWithHint("##pair_code", "8-digit one-time code (not device ID)", &app.pair_code_input))
    pair_input_changed(app);
  ImGui::SameLine();
  if (button("Pair", can_pair(app))) press_pair(app);
  if (app.pair_error) {
    ImGui::PushStyleColor(ImGuiCol_Text, error_red);
    wrapped_text(*app.pair_error);
    ImGui::PopStyleColor();
  }
  text("Create a folder under the selected folder");
  ImGui::SetNextItemWidth(200);
  ImGui::InputText("##folder_name", &app.folder_name_input);
  ImGui::SameLine();
  if (button("Add", can_add_folder(app))) press_add_folder(app);
  ImGui::EndChild();
}

void draw_device_details(const AddressBookDevice& device) {
  // ImGui requires `EndTable` only when `BeginTable` returned true, so leaving here without it is
  // correct.
  if (!ImGui::BeginTable("device_details", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) return;
  // A null `colour` means the normal text colour. The pointer is used only during the call, so
  // passing the address of a local is fine.
  const auto row = [](const char* name, const std::string& value, const ImVec4* colour = nullptr) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    text(name);
    ImGui::TableNextColumn();
    if (colour)
      colored_text(*colour, value);
    else
      text(value);
  };
  row("Device ID", display_text(device.public_id));
  row("Platform", display_text(device.platform));
  const ImVec4 offline = rgb(160, 160, 160);
  row("Status", device.online ? "Online" : "Offline", device.online ? &online_green : &offline);
  row("Last heartbeat", display_text(device.last_seen_at));
  ImGui::EndTable();
}

void draw_device_panel(DesktopApp& app, const Fonts& fonts) {
  ImGui::BeginChild("device_panel", {0, 0}, false);
  const AddressBookDevice* found = selected_device(app);
  if (!found) {
    heading(fonts, "Select a device from the connection tree");
    text("Pair a device using the one-time code shown locally on the target.");
    // `EndChild` is needed on this path too: ImGui wants it after every `BeginChild`, whatever
    // that returned.
    ImGui::EndChild();
    return;
  }
  // A copy: the buttons below may not outlive a book that a later frame replaces.
  const AddressBookDevice device = *found;
  heading(fonts, shown_name(device));
  draw_device_details(device);
  ImGui::Dummy({0, 12});
  if (offers_input_request(device)) {
    ImGui::Checkbox("Also request mouse and keyboard control for this session", &app.request_input);
  } else {
    // The choice is kept in `app` across devices. Without this reset, a tick made for one device
    // would carry over to another that has no checkbox to undo it. It must stay ahead of the
    // button, whose label depends on the value.
    app.request_input = false;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(72, 84, 94));
  wrapped_text(input_request_note(device));
  ImGui::PopStyleColor();
  const bool enabled = can_request_session(app, device);
  if (button(app.request_input ? "Request screen + input" : "Request remote screen", enabled))
    request_session(app, device);
  if (!enabled) hover_text("The target must be online and controllable");
  ImGui::Separator();
  text("Tree placement and local alias");
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("##alias", &app.alias_input);
  constexpr float folder_choice_width = 280;
  // The combo shows no preview, so the chosen folder's name is drawn over its frame afterwards.
  // That needs the position from before the combo moves the cursor, and the same width for both.
  const ImVec2 folder_choice_at = ImGui::GetCursorScreenPos();
  ImGui::SetNextItemWidth(folder_choice_width);
  // No preview value: the toolkit would read a folder name given as one like a label.
  if (ImGui::BeginCombo("Folder", nullptr)) {
    // An empty `placement_folder` stands for the root. It compares unequal to every folder id, so
    // no folder below is then marked as chosen.
    if (ImGui::Selectable("Root", !app.placement_folder)) app.placement_folder.reset();
    for (const auto& folder : app.address_book.groups) {
      ImGui::PushID(folder.id.c_str());
      if (selectable_text("##folder_choice", shown_folder_name(folder), app.placement_folder == folder.id)
              .clicked)
        app.placement_folder = folder.id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  text_in_frame(folder_choice_at, folder_choice_width, placement_folder_name(app));
  if (ImGui::Button("Save placement")) save_placement(app, device);
  ImGui::EndChild();
}

bool panel_choice(const char* label, bool chosen) {
  // The width is set to the text plus 8, because a selectable of width 0 fills the rest of the
  // line and would leave no room for the second choice beside it.
  return ImGui::Selectable(label, chosen, 0, {ImGui::CalcTextSize(label).x + 8, 0});
}

// Beside the tree: the selected device, or this device's own session history.
void draw_side_panel(DesktopApp& app, const Fonts& fonts, Clock::time_point now) {
  // The group makes the following lines start at this column; without it they would go back to the
  // window's left edge, under the tree.
  ImGui::BeginGroup();
  // The choice takes effect before the test below, so the newly chosen panel is drawn in this same
  // frame.
  if (panel_choice("Selected device", !app.history.shown)) show_session_history(app, false);
  ImGui::SameLine(0, 16);
  if (panel_choice("Session history", app.history.shown)) show_session_history(app, true);
  ImGui::Separator();
  if (app.history.shown)
    draw_session_history(app, fonts, now);
  else
    draw_device_panel(app, fonts);
  ImGui::EndGroup();
}

void draw_main_area(DesktopApp& app, const Fonts& fonts, WindowPort& port, const FrameInput& input) {
  // The status bar keeps one or two lines below the main area.
  const float height = ImGui::GetContentRegionAvail().y - 2 * ImGui::GetFrameHeightWithSpacing();
  ImGui::BeginChild("main_area", {0, std::max(height, 100.0F)}, false, ImGuiWindowFlags_NoScrollbar);
  // The texture alone decides here: while there is one, the live view takes the whole area and
  // neither the tree nor the side panel is drawn.
  if (app.live_texture) {
    draw_live_view(app, fonts, port, input);
  } else {
    draw_tree_panel(app, fonts, ImGui::GetContentRegionAvail().y);
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A line in the draw list takes no layout space, so the `Dummy` after it keeps the side panel
    // clear of it.
    ImGui::GetWindowDrawList()->AddLine(at, {at.x, at.y + ImGui::GetContentRegionAvail().y},
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::Dummy({4, 1});
    ImGui::SameLine();
    draw_side_panel(app, fonts, input.now);
  }
  ImGui::EndChild();
  ImGui::Separator();
  draw_status_bar(app);
}

}  // namespace

// Must run once per frame, between ImGui's `NewFrame` and `Render`. Events and the timed refresh
// come before any drawing, so the frame shows the state they leave behind. The returned title is
// made from the same snapshot as the banner, so the two agree within a frame.
std::string_view draw_frame(DesktopApp& app, const Fonts& fonts, WindowPort& port, const FrameInput& input) {
  apply_theme();
  drain_events(app, input.now, port);
  refresh_if_due(app, input.now);

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Position and size are set at every frame, so the dashboard keeps filling the native window
  // when that is resized.
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::Begin("dashboard", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Taken once: testing, drawing and titling from separate snapshots could disagree if sharing
  // started or ended in between.
  const VisibleSessionSnapshot sharing = app.session_status->snapshot();
  if (sharing.active) draw_sharing_banner(fonts, sharing, *app.session_status);
  draw_header(app, fonts);
  // Comes before the pairing panel so that the panel draws the state this check leaves, not that
  // of the previous frame.
  expire_pairing_code(app, input.now);
  draw_pairing_panel(app, fonts, input.now);
  ImGui::Separator();
  switch (window_state(app)) {
    case WindowState::Legal:
      draw_legal_dialog(app, fonts);
      break;
    case WindowState::Register:
      draw_registration(app, fonts);
      break;
    case WindowState::Dashboard:
    // Both states lead to the same function, which makes its own choice between live view and tree
    // by `live_texture`.
    case WindowState::Live:
      draw_main_area(app, fonts, port, input);
      break;
  }
  ImGui::End();
  return title_for(sharing);
}

}  // namespace qx_remote_controller::desktop
