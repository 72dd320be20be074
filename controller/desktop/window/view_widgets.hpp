#pragma once

#include <imgui.h>

#include <string_view>

namespace qx_remote_controller::desktop {

// The faces the window draws with (DejaVu Sans and Sans Mono, or the toolkit's own font when
// those are not installed).
struct Fonts {
  ImFont* body = nullptr;
  ImFont* bold = nullptr;
  ImFont* heading = nullptr;
  ImFont* banner = nullptr;  // bold, size 17
  ImFont* mono = nullptr;
  ImFont* code = nullptr;  // monospace bold, size 26
};

// Loads the fonts into the toolkit's atlas, with the glyphs the texts use (● ○ ▾ — − × ·).
Fonts load_fonts();

inline ImVec4 rgb(int red, int green, int blue) {
  return {static_cast<float>(red) / 255.0F, static_cast<float>(green) / 255.0F,
          static_cast<float>(blue) / 255.0F, 1.0F};
}
inline ImU32 rgb32(int red, int green, int blue) {
  return ImGui::ColorConvertFloat4ToU32(rgb(red, green, blue));
}

inline const ImVec4 error_red = rgb(255, 0, 0);
inline const ImVec4 online_green = rgb(22, 155, 98);

// The light theme adjusted to the window's palette.
void apply_theme();

void text(std::string_view text);
void colored_text(const ImVec4& colour, std::string_view text);
// Text that wraps at the right edge of the available area.
void wrapped_text(std::string_view text);
void heading(const Fonts& fonts, std::string_view text);
// Link text: underlined with a hand cursor and the address as tooltip while hovered; a click
// opens the address in the system browser.
void hyperlink(std::string_view text, const char* address);
// A vertical separator between two items of a row.
void row_separator();
// A selectable row of one line of text. The toolkit reads a label's "##" as the start of a hidden
// id (and "###" as an id of its own), so the text never becomes a label: the selectable takes the
// fixed `id`, and the text is drawn over it as text.
struct RowClick {
  bool clicked = false;
  bool hovered = false;
};
RowClick selectable_text(const char* id, std::string_view text, bool selected);
// Text drawn over the closed frame of the widget at `frame_min` of `frame_width`, up to its arrow
// button, without moving the layout on.
void text_in_frame(ImVec2 frame_min, float frame_width, std::string_view text);
// Tooltip for the last item while hovered (also when it is disabled).
void hover_text(const char* text);

// A filled, stroked frame around what is drawn between `begin` and `end`, spanning the available
// width; its height follows its content.
class FramedSection {
 public:
  FramedSection(ImU32 fill, ImU32 stroke, float margin, float rounding);
  ~FramedSection();
  FramedSection(const FramedSection&) = delete;
  FramedSection& operator=(const FramedSection&) = delete;

 private:
  ImU32 fill_;
  ImU32 stroke_;
  float margin_;
  float rounding_;
  ImVec2 start_;
  float right_;
};

// A horizontal row that goes on to the next line when an item would not fit.
class WrappingRow {
 public:
  WrappingRow() : right_(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x) {}
  // Call before each item with its width.
  void next(float width);
  float text_width(std::string_view text) const;
  float button_width(std::string_view label) const;

 private:
  float right_;
  bool first_ = true;
};

}  // namespace qx_remote_controller::desktop
