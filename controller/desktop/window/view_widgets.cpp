/*
 * Puts a thin layer over Dear ImGui: fonts and theme for start-up, and small widgets for use
 * inside a frame. The widgets keep no state between frames; they work from the toolkit's cursor
 * and its "last item", so the order of calls within each of them matters. Styles, fonts, clip
 * rectangles and wrap positions are pushed and popped in pairs. FramedSection spreads its pairs
 * over constructor and destructor, so its scope decides what lies inside the frame.
 */
#include "controller/desktop/window/view_widgets.hpp"

#include <SDL2/SDL_misc.h>

#include <filesystem>
#include <string>

namespace qx_remote_controller::desktop {

namespace {

constexpr const char* font_folder = "/usr/share/fonts/truetype/dejavu/";

// Every glyph costs start-up time in the atlas: the body text (which shows device names) gets
// Latin, Greek and Cyrillic; the other faces only what our own texts use (— − … ▾ ○ ●).
constexpr ImWchar body_glyphs[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2010, 0x2027, 0x2212,
                                   0x2212, 0x25BE, 0x25BE, 0x25CB, 0x25CB, 0x25CF, 0x25CF, 0};
// Pairs of first and last code point, both inclusive, ended by a zero. The toolkit keeps the
// pointer until it builds the atlas, so these tables need static storage; a local array would
// dangle by then.
constexpr ImWchar label_glyphs[] = {0x0020, 0x017F, 0x2010, 0x2027, 0x2212, 0x2212, 0x25BE,
                                    0x25BE, 0x25CB, 0x25CB, 0x25CF, 0x25CF, 0};
// Printable ASCII only: any other character drawn in the faces that use this table shows as the
// fallback glyph.
constexpr ImWchar code_glyphs[] = {0x0020, 0x007E, 0};

// Returns the face at the given pixel size, or the toolkit's built-in font when the file is not
// there. The existence check comes first because the toolkit may assert on a file it cannot open;
// an error during the check counts as absent.
ImFont* load(const char* file, float size, const ImWchar* glyphs) {
  const std::string path = std::string(font_folder) + file;
  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig config;
  config.OversampleH = 2;
  if (std::error_code ignored; std::filesystem::exists(path, ignored))
    return io.Fonts->AddFontFromFileTTF(path.c_str(), size, &config, glyphs);
  // The built-in font takes its size from the config; left at zero it would come out at 13 pixels
  // whatever size was asked for.
  config.SizePixels = size;
  return io.Fonts->AddFontDefault(&config);
}

}  // namespace

Fonts load_fonts() {
  Fonts fonts;
  // Loaded first on purpose: the toolkit draws with the first font of the atlas unless another is
  // pushed or set as default.
  fonts.body = load("DejaVuSans.ttf", 15, body_glyphs);
  fonts.bold = load("DejaVuSans-Bold.ttf", 15, label_glyphs);
  // Takes the body's glyphs, unlike the other bold faces, so a heading can also show Greek and
  // Cyrillic.
  fonts.heading = load("DejaVuSans-Bold.ttf", 20, body_glyphs);
  fonts.banner = load("DejaVuSans-Bold.ttf", 17, label_glyphs);
  fonts.mono = load("DejaVuSansMono.ttf", 15, code_glyphs);
  fonts.code = load("DejaVuSansMono-Bold.ttf", 26, code_glyphs);
  return fonts;
}

void apply_theme() {
  ImGuiStyle& style = ImGui::GetStyle();
  // Fills the whole palette first, so that colours not set below keep the light theme's values.
  // Called later, it would overwrite them.
  ImGui::StyleColorsLight(&style);
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = rgb(25, 33, 40);
  colours[ImGuiCol_TextDisabled] = rgb(117, 136, 149);
  colours[ImGuiCol_WindowBg] = rgb(226, 233, 239);
  colours[ImGuiCol_ChildBg] = {0, 0, 0, 0};
  colours[ImGuiCol_PopupBg] = rgb(248, 250, 252);
  colours[ImGuiCol_Border] = rgb(117, 136, 149);
  // rgb() gives full opacity, so the alpha has to be set after the colour is assigned.
  colours[ImGuiCol_Border].w = 0.6F;
  colours[ImGuiCol_FrameBg] = rgb(248, 250, 252);
  colours[ImGuiCol_FrameBgHovered] = rgb(235, 244, 241);
  colours[ImGuiCol_FrameBgActive] = rgb(213, 235, 228);
  colours[ImGuiCol_Button] = rgb(216, 225, 232);
  colours[ImGuiCol_ButtonHovered] = rgb(213, 235, 228);
  colours[ImGuiCol_ButtonActive] = rgb(182, 220, 209);
  colours[ImGuiCol_Header] = rgb(213, 235, 228);
  colours[ImGuiCol_HeaderHovered] = rgb(235, 244, 241);
  colours[ImGuiCol_HeaderActive] = rgb(182, 220, 209);
  colours[ImGuiCol_CheckMark] = rgb(0, 105, 82);
  colours[ImGuiCol_SliderGrab] = rgb(0, 123, 93);
  colours[ImGuiCol_SliderGrabActive] = rgb(0, 100, 76);
  colours[ImGuiCol_Separator] = rgb(117, 136, 149);
  colours[ImGuiCol_Separator].w = 0.45F;
  colours[ImGuiCol_ScrollbarBg] = rgb(216, 225, 232);
  colours[ImGuiCol_ScrollbarGrab] = rgb(117, 136, 149);
  colours[ImGuiCol_ScrollbarGrabHovered] = rgb(72, 84, 94);
  colours[ImGuiCol_ScrollbarGrabActive] = rgb(25, 33, 40);
  colours[ImGuiCol_TableRowBg] = rgb(248, 250, 252);
  colours[ImGuiCol_TableRowBgAlt] = rgb(235, 244, 241);
  colours[ImGuiCol_TableBorderLight] = rgb(210, 220, 226);
  colours[ImGuiCol_TextSelectedBg] = rgb(159, 218, 201);
  colours[ImGuiCol_NavHighlight] = rgb(0, 100, 76);
  style.FrameBorderSize = 1.0F;
  style.WindowBorderSize = 0.0F;
  style.ChildBorderSize = 1.2F;
  style.PopupBorderSize = 1.5F;
  style.FrameRounding = 4.0F;
  style.GrabRounding = 4.0F;
  style.ChildRounding = 6.0F;
  style.PopupRounding = 6.0F;
  style.FramePadding = {8, 4};
  style.ItemSpacing = {8, 6};
  style.WindowPadding = {12, 10};
}

// Passes the end explicitly, so the view needs no terminating zero, and a "%" in the text is not
// read as a format.
void text(std::string_view text) {
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void colored_text(const ImVec4& colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  desktop::text(text);
  ImGui::PopStyleColor();
}

void wrapped_text(std::string_view text) {
  ImGui::PushTextWrapPos(0.0F);
  desktop::text(text);
  ImGui::PopTextWrapPos();
}

void heading(const Fonts& fonts, std::string_view text) {
  ImGui::PushFont(fonts.heading);
  desktop::text(text);
  ImGui::PopFont();
}

void hyperlink(std::string_view text, const char* address) {
  colored_text(rgb(0, 105, 82), text);
  if (ImGui::IsItemHovered()) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine({min.x, max.y}, max, rgb32(0, 105, 82), 1.0F);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", address);
  }
  // The browser is started without a shell: the address is never interpreted as a command.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) (void)SDL_OpenURL(address);
}

void row_separator() {
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddLine({at.x, at.y}, {at.x, at.y + height},
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1.0F);
  // Lines on the draw list take no room in the layout; this one-pixel item reserves it, so the
  // next item starts beyond the line.
  ImGui::Dummy({1, height});
  ImGui::SameLine();
}

RowClick selectable_text(const char* id, std::string_view text, bool selected) {
  const float left = ImGui::GetCursorPosX();
  RowClick row;
  // The click and hover state must be read before the text is drawn, since the toolkit's item
  // queries refer to the last item submitted.
  row.clicked = ImGui::Selectable(id, selected);
  row.hovered = ImGui::IsItemHovered();
  ImGui::SameLine();
  // SameLine goes back to the selectable's line but to its right; restoring the saved x puts the
  // text on top of the row.
  ImGui::SetCursorPosX(left);
  desktop::text(text);
  return row;
}

// The arrow button is a square as high as the frame, so the clip ends that much before the right
// edge. With a 15-pixel font and a vertical padding of 4 the height is 15 + 2 * 4 = 23, and a
// frame 200 wide shows text up to 177. The cursor is put back at the end, so later items are laid
// out as if nothing had been drawn.
void text_in_frame(ImVec2 frame_min, float frame_width, std::string_view text) {
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 max{frame_min.x + frame_width - ImGui::GetFrameHeight(),
                   frame_min.y + ImGui::GetFrameHeight()};
  ImGui::PushClipRect(frame_min, max, true);
  ImGui::SetCursorScreenPos({frame_min.x + padding.x, frame_min.y + padding.y});
  desktop::text(text);
  ImGui::PopClipRect();
  ImGui::SetCursorScreenPos(after);
}

void hover_text(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Opens the group that measures the content. A draw list cannot be split twice at once, so two
// sections must not be open together in the same window.
FramedSection::FramedSection(ImU32 fill, ImU32 stroke, float margin, float rounding)
    : fill_(fill), stroke_(stroke), margin_(margin), rounding_(rounding) {
  start_ = ImGui::GetCursorScreenPos();
  right_ = start_.x + ImGui::GetContentRegionAvail().x;
  // The content is drawn first on the upper channel; the frame goes below it once its size is known.
  ImGui::GetWindowDrawList()->ChannelsSplit(2);
  ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos({start_.x + margin_, start_.y + margin_});
  ImGui::BeginGroup();
  // Wrap positions are relative to the window while right_ is a screen coordinate, hence the
  // subtraction.
  ImGui::PushTextWrapPos(right_ - margin_ - ImGui::GetWindowPos().x);
}

// Undoes the constructor's steps in reverse, then draws the frame. The group's rectangle must be
// read straight after EndGroup, while the group is still the last item.
FramedSection::~FramedSection() {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const ImVec2 content_max = ImGui::GetItemRectMax();
  const ImVec2 max{right_, content_max.y + margin_};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(start_, max, fill_, rounding_);
  draw->AddRect(start_, max, stroke_, rounding_, 0, 1.0F);
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(start_);
  // Claims the full frame, margins included, as one item; otherwise the next widget would start
  // right under the content and overlap the lower margin.
  ImGui::Dummy({max.x - start_.x, max.y - start_.y});
}

// Tries the same line first and breaks only if the item would pass the right edge. With right_ at
// 500 and the cursor at 420, a width of 80 still fits and 90 moves down. The first item is placed
// as is, even when it is too wide.
void WrappingRow::next(float width) {
  if (first_) {
    first_ = false;
    return;
  }
  ImGui::SameLine();
  if (ImGui::GetCursorScreenPos().x + width > right_) ImGui::NewLine();
}

float WrappingRow::text_width(std::string_view text) const {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

// A button is its label plus the horizontal padding on both sides: with a padding of 8, a label 50
// wide needs 66.
float WrappingRow::button_width(std::string_view label) const {
  return text_width(label) + ImGui::GetStyle().FramePadding.x * 2;
}

}  // namespace qx_remote_controller::desktop
