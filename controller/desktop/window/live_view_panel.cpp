/*
 * Draws the live view's toolbar and the remote picture, then passes the frame's input on to the
 * remote session's handling. The toolbar runs first because its buttons act on the app at once:
 * they may end the view or change the zoom before the picture is laid out. The rectangle computed
 * for drawing the picture also serves the focus update and the event handling, so all three agree
 * on where it is.
 */
#include <cstdint>

#include "controller/desktop/window/live_view_panel.hpp"

namespace qx_remote_controller::desktop {

namespace {

const ImVec4 input_amber = rgb(190, 120, 20);
const ImVec4 update_red = rgb(215, 80, 60);
constexpr ImU32 backdrop = IM_COL32(226, 232, 237, 255);

// The row hears the width before the button is drawn. A disabled button reports no click, so
// callers can act on the result without testing the condition again.
bool toolbar_button(WrappingRow& row, const char* label, bool enabled, const char* hover = nullptr) {
  row.next(row.button_width(label));
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label);
  ImGui::EndDisabled();
  if (hover) hover_text(hover);
  return clicked;
}

bool toolbar_selectable(WrappingRow& row, const char* label, bool selected, const char* hover = nullptr) {
  // An explicit width is needed because a selectable of width 0 would stretch over the rest of the
  // line. A label 30 wide gets 38.
  const float width = row.text_width(label) + 8;
  row.next(width);
  const bool clicked = ImGui::Selectable(label, selected, 0, {width, 0});
  if (hover) hover_text(hover);
  return clicked;
}

// The parameter hides the drawing function of the same name, hence the qualified call for
// uncoloured text.
void toolbar_text(WrappingRow& row, const std::string& text, const ImVec4* colour = nullptr) {
  row.next(row.text_width(text));
  if (colour)
    colored_text(*colour, text);
  else
    desktop::text(text);
}

void draw_toolbar(DesktopApp& app, const Fonts& fonts, WindowPort& port) {
  WrappingRow row;
  ImGui::PushFont(fonts.heading);
  toolbar_text(row, "Remote screen");
  ImGui::PopFont();
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  toolbar_text(row, input_badge(app), app.input_granted ? &input_amber : &online_green);
  row_separator();
  toolbar_text(row, monitor_text(app));
  toolbar_text(row, source_text(app));
  // Passed to the call below to be set there, so the badge is fetched in its own statement before
  // the colour is chosen from the flag.
  bool is_hd = false;
  const std::string badge = target_badge(app, is_hd);
  toolbar_text(row, badge, is_hd ? &online_green : &update_red);
  if (toolbar_button(row, "Previous", has_previous_monitor(app), "Show the previous target monitor"))
    show_previous_monitor(app);
  if (toolbar_button(row, "Next", has_next_monitor(app), "Show the next target monitor"))
    show_next_monitor(app);
  if (app.live_view_ended_by_error) {
    // The session has failed and nobody reads `cancel` any more: the way back to the devices.
    if (toolbar_button(row, "Back to devices", true)) close_live_view(app, port);
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, error_red);
    const bool stop = toolbar_button(row, "Stop session", true);
    ImGui::PopStyleColor();
    if (stop) stop_session(app);
  }
  if (toolbar_button(row, app.fullscreen ? "Exit full screen" : "Full screen", true))
    toggle_fullscreen(app, port);
  row_separator();
  if (toolbar_selectable(row, "Fit", app.fit_to_window)) app.fit_to_window = true;
  // The zoom value alone is not enough: with "Fit" on and a zoom of 1.0, only "Fit" is
  // highlighted.
  if (toolbar_selectable(row, "100%", !app.fit_to_window && app.zoom == 1.0F,
                         "One remote pixel per local physical pixel"))
    zoom_to_100(app);
  if (toolbar_button(row, "−", true, "Zoom out")) zoom_out(app);
  toolbar_text(row, zoom_percent(app.zoom));
  if (toolbar_button(row, "+", true, "Zoom in")) zoom_in(app);
  // Last, so that its changing width moves no button.
  row_separator();
  toolbar_text(row, frame_rate_text(app));
}

}  // namespace

void draw_live_view(DesktopApp& app, const Fonts& fonts, WindowPort& port, const FrameInput& input) {
  draw_toolbar(app, fonts, port);
  if (!app.live_texture) return;  // "Back to devices" was pressed in this frame
  const Size area{ImGui::GetContentRegionAvail().x, picture_area_height(ImGui::GetContentRegionAvail().y)};
  const Size picture = picture_size(app.frame_width, app.frame_height, area, app.fit_to_window, app.zoom,
                                    input.pixels_per_point);

  ImGui::PushStyleColor(ImGuiCol_ChildBg, backdrop);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::BeginChild("picture_area", {area.width, area.height}, false, ImGuiWindowFlags_HorizontalScrollbar);
  const ImVec2 visible = ImGui::GetContentRegionAvail();
  // At least as large as both the visible area and the picture. With 1100 x 600 visible, a 1920 x
  // 1080 picture makes the region 1920 x 1080 and the child scrolls; an 800 x 450 picture leaves
  // it at 1100 x 600, with 300 x 150 to spare.
  const Size region{std::max(visible.x, picture.width), std::max(visible.y, picture.height)};
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Covers the whole region, margins included, so a click beside the picture counts as a click
  // here too. It also gives the child its scrollable extent, since the draw list calls below take
  // no part in layout. The click query must follow directly, as it asks about the last item.
  ImGui::InvisibleButton("picture", {region.width, region.height},
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  const Rect shown = centred({origin.x, origin.y}, region, picture);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(origin, {origin.x + region.width, origin.y + region.height}, backdrop);
  // The toolkit carries textures as an opaque id; its OpenGL backend takes the texture name back
  // out of it.
  draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*app.live_texture)),
                 {shown.min.x, shown.min.y}, {shown.max.x, shown.max.y});
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();

  // The toolkit marks an absent mouse with an invalid position, which becomes an empty pointer
  // here instead of a far-off point.
  const ImVec2 mouse = ImGui::GetMousePos();
  const std::optional<Point> pointer =
      ImGui::IsMousePosValid(&mouse) ? std::optional(Point{mouse.x, mouse.y}) : std::nullopt;
  // A click anywhere else takes the keyboard back for the window's own widgets.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !clicked) app.picture_focused = false;
  // Focus is settled before the events are handled, so they meet the state this frame's click
  // left. Focus uses the pointer's current place, while the events start from where it was when
  // the frame began, because the queued moves lead on from there.
  update_picture_focus(app, clicked, pointer, shown);
  handle_remote_events(app, input.inputs, input.pointer, shown);
}

}  // namespace qx_remote_controller::desktop
