/*
 * Starts the program on a test display, finds its window, and then drives it with xdotool's
 * pointer and keys. Progress is judged from outside the process: by the pixels of a screenshot, by
 * the identity file, and by the record loaded through the keyring. Most steps therefore poll with
 * eventually(), and fixed pauses cover moments that none of these signs reveal. Clicks and
 * captures both assume that the window stands at (left_, 0), which the constructor establishes
 * before anything else uses the coordinates.
 */
#include "tests/support/running_dashboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "client_core/api/operations.hpp"
#include "client_core/store/device_store.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/drawn_digits.hpp"
#include "tests/support/sanitizer_report.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/window_program_environment.hpp"

namespace qx_remote_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qx_remote_client_core::store::DeviceRecord;
using qx_remote_client_core::store::DeviceStore;

namespace {

// The window search matches on this text, so it must follow the title that the program shows.
constexpr const char* title = "qx_remote 0.5.10 - Remote support";

SpawnedProcess::Environment x_environment(const XvfbDisplay& display) {
  return {{"PATH", inherited_path()}, {"DISPLAY", display.name()}};
}

}  // namespace

// The condition is checked before the clock, so it runs at least once even with a limit of zero. A
// slow condition can overrun the limit, because the time is looked at only between checks.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

RunningDashboard::RunningDashboard(const XvfbDisplay& display, const SecretServiceSession& keyring,
                                   fs::path identity, int left, std::vector<std::string> arguments,
                                   SpawnedProcess::Environment extra_environment)
    : display_(display), keyring_(keyring), identity_(std::move(identity)), left_(left) {
  auto environment = keyring.environment();
  environment["PATH"] = inherited_path();
  environment["DISPLAY"] = display.name();
  add_window_program_leak_settings(environment);
  // merge keeps the entries that are already there: extra_environment can add variables but not
  // replace PATH, DISPLAY or the keyring's own.
  environment.merge(extra_environment);
  std::vector<std::string> argv{QX_REMOTE_BINARY, "--identity", identity_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_ = std::make_unique<SpawnedProcess>(argv, environment);
  // The visible window of this process (the toolkit makes other, hidden ones too).
  EXPECT_TRUE(eventually([&] {
    // With --all a window has to meet every criterion, the process id as well as the title;
    // xdotool would otherwise accept either.
    const auto found = run_to_completion({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                          std::to_string(process_->pid()), "--name", title},
                                         x_environment(display_));
    // The search prints one window id per line and the first is taken. While nothing is found the
    // output is empty, so window_ stays empty and the polling goes on.
    window_ = found.out.substr(0, found.out.find('\n'));
    return !window_.empty();
  })) << output();
  // A window that is not mapped yet ignores the move: repeat until it is where the clicks go.
  EXPECT_TRUE(eventually([&] {
    display_.xdotool({"windowmove", window_, std::to_string(left_), "0"});
    const auto where = run_to_completion({"xdotool", "getwindowgeometry", window_}, x_environment(display_));
    return where.out.find("Position: " + std::to_string(left_) + ",0 ") != std::string::npos;
  }));
  // The worker finds or creates the identity and reports it, and the window draws; a click before
  // the report reaches the window would be undone by it.
  EXPECT_TRUE(eventually([&] { return fs::exists(identity_); }));
  // The area below y = 400 has 1120 x 340 = 380800 pixels, so a little over a quarter of it must
  // show the background colour.
  EXPECT_TRUE(eventually([&] {
    return pixels_of(dashboard_colours::background, {0, 400}, {dashboard_width, dashboard_height}) > 100000;
  }));
  // Neither the file nor the pixels prove that the report has reached the window, hence a fixed
  // pause.
  std::this_thread::sleep_for(1s);
}

std::string RunningDashboard::output() const {
  return process_->standard_output() + process_->standard_error();
}

void RunningDashboard::click(Spot spot) {
  // No window manager gives the window the keyboard: the test does, as a user's click would.
  display_.xdotool({"windowfocus", "--sync", window_});
  // The pointer moves in screen coordinates: with left_ = 1120, the spot {98, 290} is clicked at
  // (1218, 290). The y needs no offset because the window stands at the top of the screen.
  display_.xdotool({"mousemove", "--sync", std::to_string(left_ + spot.x), std::to_string(spot.y)});
  std::this_thread::sleep_for(150ms);
  display_.xdotool({"click", "1"});
  std::this_thread::sleep_for(400ms);
}

void RunningDashboard::type_into(Spot spot, const std::string& text) {
  click(spot);
  display_.xdotool({"key", "ctrl+a", "BackSpace"});
  display_.xdotool({"type", "--delay", "40", text});
  std::this_thread::sleep_for(400ms);
}

void RunningDashboard::replace_text(Spot spot, const std::string& text) {
  // For the registration name at {150, 212} this gives x 20 to 280 and y 204 to 220. The clamp
  // matters for fields near the left edge, where a negative x would index the pixels of another
  // row.
  const Spot from{std::max(spot.x - 130, 0), spot.y - 8};
  const Spot to{spot.x + 130, spot.y + 8};
  bool selected = false;
  // Each attempt clicks and selects afresh, then gives the window 3 seconds to show the selection
  // colour. Nothing is deleted until it has been seen.
  for (int attempt = 0; attempt < 5 && !selected; ++attempt) {
    click(spot);
    display_.xdotool({"key", "ctrl+a"});
    selected = eventually([&] { return pixels_of(dashboard_colours::text_selection, from, to) > 20; }, 3s);
  }
  // A failed ASSERT leaves only this function, so a caller that must not go on wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(selected) << "the field's text was never shown selected" << output();
  display_.xdotool({"key", "BackSpace"});
  display_.xdotool({"type", "--delay", "40", text});
  std::this_thread::sleep_for(400ms);
}

std::vector<std::uint32_t> RunningDashboard::screenshot(const fs::path& directory, const std::string& name) {
  auto pixels = display_.capture(static_cast<std::int16_t>(left_), 0, dashboard_width, dashboard_height);
  if (!directory.empty()) {
    EXPECT_TRUE(write_ppm(directory / (name + ".ppm"), dashboard_width, dashboard_height, pixels));
  }
  return pixels;
}

// Counts over a half-open rectangle: `to` itself is outside. Pixel (20, 204) is element 204 * 1120
// + 20 = 228500. The rectangle must lie within the window, as the index is not checked; an empty
// screenshot counts as 0.
std::size_t RunningDashboard::pixels_matching(const std::function<bool(std::uint32_t)>& wanted, Spot from,
                                              Spot to) {
  const auto pixels = screenshot();
  std::size_t count = 0;
  for (int y = from.y; y < to.y && !pixels.empty(); ++y)
    for (int x = from.x; x < to.x; ++x)
      count += wanted(pixels[static_cast<std::size_t>(y) * dashboard_width + x]);
  return count;
}

// The match is exact on purpose of telling close colours apart: background 0xE2E9EF and
// live_view_backdrop 0xE2E8ED differ by 1 in green and 2 in blue.
std::size_t RunningDashboard::pixels_of(std::uint32_t colour, Spot from, Spot to) {
  return pixels_matching([colour](std::uint32_t pixel) { return pixel == colour; }, from, to);
}

// Changes this process's environment for the length of the call, so no other thread may read the
// environment meanwhile. A missing identity gives a default record, which lets callers poll its
// fields without a separate check.
DeviceRecord RunningDashboard::record() const {
  // The store asks the keyring of the environment it runs in.
  ScopedEnvironment environment;
  environment.set_all(keyring_.environment());
  auto record = DeviceStore(identity_).load();
  return record ? std::move(*record) : DeviceRecord{};
}

void RunningDashboard::accept_and_register(const std::string& name, const fs::path& directory,
                                           const std::string& shot_prefix) {
  screenshot(directory, shot_prefix + "1_legal");
  click(dashboard_spots::legal_checkbox);
  click(dashboard_spots::accept_button);
  // The stored record, not the window, tells that the acceptance went through; the pause after it
  // gives the window time to draw the registration form.
  ASSERT_TRUE(eventually([&] { return record().accepted_legal_version == "2026-08-25-input-pilot"; }))
      << output();
  std::this_thread::sleep_for(500ms);
  screenshot(directory, shot_prefix + "2_register");
  ASSERT_NO_FATAL_FAILURE(replace_text(dashboard_spots::register_name, name));
  click(dashboard_spots::register_button);
  ASSERT_TRUE(eventually([&] { return record().device_id.has_value(); })) << output();
}

std::string RunningDashboard::shown_pairing_code() {
  // The window's fonts are fixed: the code's is DejaVu Sans Mono Bold at 26 pixels.
  const DigitStyle code_style{"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", 26,
                              dashboard_colours::code_green, dashboard_colours::pairing_panel};
  return read_drawn_digits(screenshot(), dashboard_width, {0, 40, dashboard_width, 160}, code_style);
}

bool RunningDashboard::shows_live_view() {
  return pixels_of(dashboard_colours::live_view_backdrop, {0, 160}, {dashboard_width, 700}) > 1000;
}

bool RunningDashboard::shows_sharing_banner() {
  return pixels_of(dashboard_colours::banner_red, {0, 0}, {dashboard_width, 120}) > 10000;
}

std::string RunningDashboard::sanitizer_findings() const {
  return sanitizer_report(process_->standard_error());
}

// Returns nothing in two cases: the close request could not be made, or the program outlived the
// limit.
std::optional<int> RunningDashboard::close(std::chrono::milliseconds limit) {
  if (!display_.close_window(window_)) return std::nullopt;
  return process_->wait_for_exit(limit);
}

// The keyring's environment is set only after the requests to the control plane, for the save
// alone. Failed steps are reported with EXPECT, so the record is returned even then.
DeviceRecord enrol_device(const qx_remote_client_core::api::ApiClient& api,
                          const SecretServiceSession& keyring, const std::string& name) {
  DeviceRecord record = register_new_device(api, name);
  record.accept_current_legal();
  EXPECT_TRUE(run_awaitable(qx_remote_client_core::api::accept_legal(api, record)));
  ScopedEnvironment environment;
  environment.set_all(keyring.environment());
  EXPECT_TRUE(DeviceStore(keyring.root() / "device.identity").save(record));
  return record;
}

void answer_yes(const XvfbDisplay& display, const std::string& dialog) {
  click_rightmost_answer(display, dialog);
}

void answer_view_and_control(const XvfbDisplay& display, const std::string& dialog) {
  click_rightmost_answer(display, dialog);
}

void click_rightmost_answer(const XvfbDisplay& display, const std::string& dialog) {
  // The pointer rather than the keyboard: keys sent while the dialog is still taking the focus are
  // lost, and Tab pressed again would move the focus back to No. "Yes" (and "View and control") is
  // the rightmost of the buttons at the dialog's bottom edge.
  const auto x = x_environment(display);
  // Each attempt measures the dialog again, since it may have moved or been resized, and clicks
  // once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int left = 0, top = 0, width = 0, height = 0;
    eventually([&] {
      const auto visible =
          run_to_completion({"xdotool", "search", "--onlyvisible", "--name", consent_dialog_title}, x);
      const auto geometry = run_to_completion({"xdotool", "getwindowgeometry", dialog}, x);
      // sscanf counts only stored values, and the %* fields store none, so a full match gives 4.
      // The size check holds back the click while the dialog reports 300 x 150 or less.
      return visible.out.find(dialog) != std::string::npos &&
             std::sscanf(geometry.out.c_str(),
                         "Window %*s\n  Position: %d,%d (screen: %*d)\n  Geometry: %dx%d", &left, &top,
                         &width, &height) == 4 &&
             width > 300 && height > 150;
    });
    // A dialog at (400, 200) measuring 500 x 220 is clicked at (850, 395).
    display.xdotool(
        {"mousemove", "--sync", std::to_string(left + width - 50), std::to_string(top + height - 25)});
    std::this_thread::sleep_for(150ms);
    display.xdotool({"click", "1"});
    // Success means that no window with the consent title is left, so a second open dialog would
    // count as unanswered.
    if (eventually([&] { return display.windows_named(consent_dialog_title).empty(); }, 5s)) return;
  }
  ADD_FAILURE() << "the consent dialog did not take the answer";
}

}  // namespace qx_remote_test
