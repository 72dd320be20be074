#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qx_remote_test {

// A RandR monitor on the Xvfb screen.
struct XvfbMonitor {
  std::string name;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool primary = false;
};

// A private Xvfb server for one test fixture; it picks a free display number itself and is
// stopped (by process id) on destruction.
class XvfbDisplay {
 public:
  // `more_arguments` go to Xvfb as they are, such as "-extension" "XTEST" to leave one out.
  explicit XvfbDisplay(const std::string& screen_geometry = "1280x800x24",
                       const std::vector<std::string>& more_arguments = {});
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  ~XvfbDisplay();

  bool running() const { return pid_ > 0; }
  const std::string& name() const { return name_; }  // for DISPLAY, such as ":17"

  // Replaces the screen's monitors (RandR 1.5) by these; false if the server refused.
  bool set_monitors(const std::vector<XvfbMonitor>& monitors) const;
  // Paints pixels given as 0xRRGGBB, row after row, onto the screen at (x, y).
  bool draw_pixels(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                   std::span<const std::uint32_t> pixels) const;

  // The screen's pixels (0xRRGGBB) in a rectangle, row after row; empty when the server refused.
  std::vector<std::uint32_t> capture(std::int16_t x, std::int16_t y, std::uint16_t width,
                                     std::uint16_t height) const;

  // Waits up to `limit` for a window with this title (xdotool); its id, or an empty text.
  std::string find_window(const std::string& title,
                          std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  // Every window with this title now (xdotool's search, so a part of the title matches too).
  std::vector<std::string> windows_named(const std::string& title) const;
  // Runs xdotool with these arguments on this display, as a user's pointer and keyboard.
  bool xdotool(const std::vector<std::string>& arguments) const;
  // Asks the window to close, as the close button of a window manager does (WM_DELETE_WINDOW).
  bool close_window(const std::string& window) const;
  // Focuses the window and presses Return in it, as a user accepting a dialog would.
  void press_return(const std::string& window) const;

 private:
  int pid_ = -1;
  std::string name_;
};

// A screenshot as a binary PPM file (pixels as `capture` returns them).
bool write_ppm(const std::filesystem::path& path, std::uint16_t width, std::uint16_t height,
               std::span<const std::uint32_t> pixels);

}  // namespace qx_remote_test
