// The whole product on one machine, every part real: two qx_remote processes, each with its own
// keyring and its own X display, driven through their windows with xdotool; our control-plane
// executable; coturn; the real consent dialog. Everything runs in a private network namespace,
// where our control plane serves the build's own origins (127.0.0.1:8787, then [::1]:8787).
// Screenshots of each state are kept as PPM files in the build directory (end_to_end_screens/).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "client_core/api/operations.hpp"
#include "client_core/store/session_history.hpp"
#include "tests/app/relayed_bytes.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/coturn_server.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/recording_proxy.hpp"
#include "tests/support/running_dashboard.hpp"
#include "tests/support/secret_service_session.hpp"
#include "tests/support/spawned_process.hpp"
#include "tests/support/x11_input_recorder.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

namespace fs = std::filesystem;
namespace api = qx_remote_client_core::api;
namespace spots = qx_remote_test::dashboard_spots;
namespace colours = qx_remote_test::dashboard_colours;
using namespace std::chrono_literals;
using qx_remote_client_core::store::DeviceRecord;
using qx_remote_test::ControlPlaneProcess;
using qx_remote_test::eventually;
using qx_remote_test::RunningDashboard;
using qx_remote_test::Spot;

constexpr const char* primary_listen = "127.0.0.1:8787";
constexpr const char* secondary_listen = "[::1]:8787";

// The live view's picture area, below its toolbar.
constexpr Spot picture_from{0, 180};
constexpr Spot picture_to{qx_remote_test::dashboard_width, 700};
// The status bar at the window's bottom, where errors show in red.
constexpr Spot status_bar_from{0, 680};
constexpr Spot status_bar_to{qx_remote_test::dashboard_width, qx_remote_test::dashboard_height};
// The live view's way back to the tree once its session ended in an error, with a 320×180 source.
constexpr Spot back_to_devices_button{1023, 160};
// The live view's "Previous" and "Next" monitor buttons, with a 640×480 source.
constexpr Spot previous_monitor_button{720, 160};
constexpr Spot next_monitor_button{787, 160};
// The live view's picture area lies between these rows (below the toolbar, above the status bar).
constexpr int picture_top_limit = 204;
constexpr int live_area_bottom = 670;
// The target's monitor with its editor (Mousepad, 640×480 at the top-left corner), the editor's page
// and its "Edit" menu there, and the live view's Stop with that monitor's texts in the toolbar.
constexpr int editor_width = 1100;
constexpr int editor_height = 760;
constexpr Spot editor_page{320, 240};
constexpr Spot edit_menu{59, 12};
constexpr Spot stop_button_beside_editor{1040, 160};

// A pixel of the synthetic pattern (blue 128 everywhere), allowing for the picture's scaling.
bool looks_like_pattern(std::uint32_t pixel) {
  const int blue = static_cast<int>(pixel & 0xFF);
  return blue > 120 && blue < 136;
}

// The screenshot's picture compared with the synthetic pattern at reduced size: the pattern's
// bounding box in the window is cut into 16 x 9 cells and each cell's mean colour must lie within
// `tolerance` of the pattern's mean over the same part. Returns what differs, or an empty text.
std::string compare_with_pattern(std::span<const std::uint32_t> pixels) {
  constexpr int columns = 16;
  constexpr int rows = 9;
  constexpr double tolerance = 12;
  // The picture's rows and columns are those full of pattern-like pixels; text around it has a
  // few (grey antialiasing) at most.
  std::vector<int> per_row(picture_to.y, 0), per_column(picture_to.x, 0);
  for (int y = picture_from.y; y < picture_to.y; ++y)
    for (int x = picture_from.x; x < picture_to.x; ++x)
      if (looks_like_pattern(pixels[static_cast<std::size_t>(y) * qx_remote_test::dashboard_width + x]))
        ++per_row[y], ++per_column[x];
  const auto full = [](int count) { return count > 100; };
  const int top = static_cast<int>(std::ranges::find_if(per_row, full) - per_row.begin());
  const int bottom =
      static_cast<int>(per_row.rend() - std::ranges::find_if(per_row.rbegin(), per_row.rend(), full)) - 1;
  const int left = static_cast<int>(std::ranges::find_if(per_column, full) - per_column.begin());
  const int right = static_cast<int>(per_column.rend() -
                                     std::ranges::find_if(per_column.rbegin(), per_column.rend(), full)) -
                    1;
  if (right < left || bottom < top) return "no picture";
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  if (std::abs(width * 9 - height * 16) > width / 4)
    return "picture is " + std::to_string(width) + "x" + std::to_string(height) + ", not 16:9";
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      double shown[3] = {}, expected[3] = {};
      int shown_count = 0;
      const int x0 = left + column * width / columns, x1 = left + (column + 1) * width / columns;
      const int y0 = top + row * height / rows, y1 = top + (row + 1) * height / rows;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++shown_count) {
          const std::uint32_t pixel =
              pixels[static_cast<std::size_t>(y) * qx_remote_test::dashboard_width + x];
          shown[0] += pixel >> 16, shown[1] += (pixel >> 8) & 0xFF, shown[2] += pixel & 0xFF;
          // The same place in the 320 x 180 pattern: red = x mod 256, green = y, blue = 128.
          const int source_x = (x - left) * 320 / width, source_y = (y - top) * 180 / height;
          expected[0] += source_x % 256, expected[1] += source_y, expected[2] += 128;
        }
      for (int channel = 0; channel < 3; ++channel)
        if (std::abs(shown[channel] - expected[channel]) / shown_count > tolerance)
          return "cell " + std::to_string(column) + "," + std::to_string(row) + " channel " +
                 std::to_string(channel) + ": " + std::to_string(shown[channel] / shown_count) + " shown, " +
                 std::to_string(expected[channel] / shown_count) + " expected";
    }
  return {};
}

// The control plane logged a request of this kind ("path=… status=…") from this device.
bool logged_by(const ControlPlaneProcess& server, const std::string& request, const std::string& device_id) {
  std::istringstream log(server.standard_output());
  for (std::string line; std::getline(log, line);)
    if (line.find(request) != std::string::npos && line.find("device=" + device_id) != std::string::npos)
      return true;
  return false;
}

class WholeProduct : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string network = qx_remote_test::enter_private_network();
    ASSERT_TRUE(network.empty()) << network;
    turn_ = std::make_unique<qx_remote_test::CoturnServer>(qx_remote_test::first_test_address);
    ASSERT_EQ(turn_->failure(), "");
    turn_secret_ = state_.path() / "turn_secret";
    std::ofstream(turn_secret_) << turn_->secret();
    ::chmod(turn_secret_.c_str(), 0600);
    controller_keyring_ = std::make_unique<qx_remote_test::SecretServiceSession>();
    target_keyring_ = std::make_unique<qx_remote_test::SecretServiceSession>();
    ASSERT_TRUE(controller_keyring_->running() && target_keyring_->running());
    controller_display_ = std::make_unique<qx_remote_test::XvfbDisplay>("1200x760x24");
    ASSERT_TRUE(controller_display_->running());
    api_ = std::make_unique<api::ApiClient>(
        qx_remote_test::client_for({"http://127.0.0.1:8787", "http://[::1]:8787"}));
    screens_ = fs::path(QX_SCREENS_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(screens_);
  }

  void TearDown() override {
    for (auto* dashboard : {controller_.get(), target_.get()}) {
      if (dashboard) {
        EXPECT_EQ(dashboard->sanitizer_findings(), "");
      }
    }
  }

  // Our control plane with TURN on the given listening addresses, its database in this test's
  // state directory (so that a restart or a second instance finds the same devices).
  std::unique_ptr<ControlPlaneProcess> start_control_plane(const std::vector<std::string>& listen) {
    std::vector<std::string> arguments;
    for (const auto& address : listen) arguments.insert(arguments.end(), {"--listen", address});
    for (const auto& url : turn_->urls()) arguments.insert(arguments.end(), {"--turn-url", url});
    arguments.insert(arguments.end(), {"--turn-secret-file", turn_secret_.string()});
    auto server =
        std::make_unique<ControlPlaneProcess>(ControlPlaneProcess::Options{arguments, state_.path()});
    EXPECT_EQ(server->failure(), "");
    return server;
  }

  // The usual set-up: one control plane on both origins.
  void start_control_plane() { control_plane_ = start_control_plane({primary_listen, secondary_listen}); }

  void start_target(std::vector<std::string> arguments = {"--synthetic-capture"},
                    const std::string& geometry = "1200x760x24", int left = 0) {
    // A target that shows its desktop (not the synthetic pattern) offers control: its device panel
    // has the input checkbox above the request button.
    target_offers_control_ = std::ranges::find(arguments, "--synthetic-capture") == arguments.end();
    target_display_ = std::make_unique<qx_remote_test::XvfbDisplay>(geometry);
    ASSERT_TRUE(target_display_->running());
    target_ = std::make_unique<RunningDashboard>(
        *target_display_, *target_keyring_, target_keyring_->root() / "device.identity", left, arguments);
  }

  void start_controller() {
    controller_ = std::make_unique<RunningDashboard>(*controller_display_, *controller_keyring_,
                                                     controller_keyring_->root() / "device.identity", 0);
  }

  // The least set-up for a session: both devices registered and paired through the control plane
  // (the windows are started afterwards and find them so).
  void register_and_pair() {
    controller_record_ = qx_remote_test::enrol_device(*api_, *controller_keyring_, "Controller desk");
    target_record_ = qx_remote_test::enrol_device(*api_, *target_keyring_, "Front desk till");
    auto code = qx_remote_test::run_awaitable(api::create_pairing_code(*api_, target_record_));
    ASSERT_TRUE(code) << code.error().to_string();
    auto claimed =
        qx_remote_test::run_awaitable(api::claim_pairing_code(*api_, controller_record_, code->code));
    ASSERT_TRUE(claimed) << claimed.error().to_string();
  }

  bool tree_shows_target_online() {
    return controller_->pixels_of(colours::online_green, {0, 160}, {400, 540}) > 20;
  }

  // Selects the target in the tree, requests a session, and waits for the consent dialog.
  std::string request_session() {
    EXPECT_TRUE(eventually([&] { return tree_shows_target_online(); }, 60s)) << controller_->output();
    controller_->click(spots::first_tree_row);
    controller_->click(target_offers_control_ ? spots::request_control_button : spots::request_button);
    return target_display_->find_window(qx_remote_test::consent_dialog_title, 60s);
  }

  // Requests a session, says Yes on the target, and waits for the picture in the live view.
  void run_session() {
    const std::string consent = request_session();
    ASSERT_FALSE(consent.empty()) << target_->output() << controller_->output();
    qx_remote_test::answer_yes(*target_display_, consent);
    ASSERT_TRUE(eventually([&] { return controller_->shows_live_view(); }, 60s))
        << controller_->output() << target_->output();
    ASSERT_TRUE(eventually([&] { return target_->shows_sharing_banner(); })) << target_->output();
  }

  // Both sides are back where they started: the tree on the controller, no banner on the target.
  void expect_session_ended() {
    EXPECT_TRUE(eventually([&] { return !controller_->shows_live_view() && tree_shows_target_online(); }))
        << controller_->output();
    EXPECT_TRUE(eventually([&] { return !target_->shows_sharing_banner(); })) << target_->output();
  }

  // The live view fills with the synthetic pattern.
  void expect_pattern_shown() {
    EXPECT_TRUE(eventually([&] {
      return controller_->pixels_matching(looks_like_pattern, picture_from, picture_to) > 30000;
    })) << controller_->output();
  }

  qx_remote_test::TemporaryDirectory state_;
  fs::path turn_secret_;
  std::unique_ptr<qx_remote_test::CoturnServer> turn_;
  std::unique_ptr<ControlPlaneProcess> control_plane_;
  std::unique_ptr<qx_remote_test::SecretServiceSession> controller_keyring_;
  std::unique_ptr<qx_remote_test::SecretServiceSession> target_keyring_;
  std::unique_ptr<qx_remote_test::XvfbDisplay> controller_display_;
  std::unique_ptr<qx_remote_test::XvfbDisplay> target_display_;
  std::unique_ptr<api::ApiClient> api_;
  fs::path screens_;
  bool target_offers_control_ = false;
  DeviceRecord controller_record_;
  DeviceRecord target_record_;
  // Declared last: the windows close before the servers and keyrings they use.
  std::unique_ptr<RunningDashboard> target_;
  std::unique_ptr<RunningDashboard> controller_;
};

TEST_F(WholeProduct, PairedByCodeTheControllerWatchesTheTargetUntilItsUserStops) {
  start_control_plane();
  start_controller();
  ASSERT_NO_FATAL_FAILURE(controller_->accept_and_register("Controller desk", screens_, "controller_"));
  ASSERT_NO_FATAL_FAILURE(start_target());
  ASSERT_NO_FATAL_FAILURE(target_->accept_and_register("Front desk till", screens_, "target_"));

  // The target's user offers a one-time code and reads it off the window; the controller's user
  // types it.
  target_->click(spots::generate_code);
  std::string code;
  ASSERT_TRUE(eventually([&] { return (code = target_->shown_pairing_code()).size() == 8; }))
      << "the code shown reads as \"" << code << "\"";
  controller_->type_into(spots::pair_code_input, code);
  controller_->click(spots::pair_button);

  const std::string consent = request_session();
  ASSERT_FALSE(consent.empty()) << target_->output();
  std::this_thread::sleep_for(1s);
  const auto dialog = target_display_->capture(0, 0, 1200, 760);
  EXPECT_TRUE(qx_remote_test::write_ppm(screens_ / "target_3_consent_prompt.ppm", 1200, 760, dialog));
  qx_remote_test::answer_yes(*target_display_, consent);
  ASSERT_TRUE(eventually([&] { return controller_->shows_live_view(); }, 60s))
      << controller_->output() << target_->output();

  // The live view shows the synthetic screen: compared at reduced size, as JPEG and scaling may
  // change single pixels.
  expect_pattern_shown();
  std::this_thread::sleep_for(1s);
  const auto view = controller_->screenshot(screens_, "controller_5_live_view");
  EXPECT_EQ(compare_with_pattern(view), "");
  EXPECT_TRUE(eventually([&] { return target_->shows_sharing_banner(); })) << target_->output();
  target_->screenshot(screens_, "target_4_sharing_banner");

  // "Stop sharing now" in the target's window ends the session on both sides.
  target_->click(spots::stop_sharing_button);
  expect_session_ended();
  controller_->screenshot(screens_, "controller_6_session_ended");

  // Afterwards the target's user can tell who watched: the Yes and the session stopped here, in the
  // history beside the target's identity and in its window's panel.
  namespace store = qx_remote_client_core::store;
  const auto history = store::SessionHistory::beside_identity(target_keyring_->root() / "device.identity");
  std::vector<store::HistoryEntry> entries;
  EXPECT_TRUE(eventually([&] {
    auto read = history.newest(10);
    if (read) entries = std::move(*read);
    return entries.size() >= 2;
  })) << target_->output();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[1].what,
            store::HistoryEntry::Record{store::ConsentDecision{store::ConsentAnswer::ViewOnly}});
  const auto* session = std::get_if<store::SessionRun>(&entries[0].what);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->ended_by, store::SessionEnd::LocalStop);
  EXPECT_GT(session->frames_sent, 0U);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.controller_name, "Controller desk");
    EXPECT_EQ(entry.controller_device_id, controller_->record().device_id);
  }
  target_->click(spots::session_history_choice);
  std::this_thread::sleep_for(1s);
  target_->screenshot(screens_, "target_5_session_history");

  // Both users close their windows: each program ends cleanly, the target's supervisor with it; the
  // leak check runs at the exit, and TearDown fails the case on any sanitizer report.
  for (RunningDashboard* dashboard : {target_.get(), controller_.get()}) {
    EXPECT_EQ(dashboard->close(), 0) << dashboard->output();
  }
}

TEST_F(WholeProduct, StopOnTheControllerEndsTheSessionOnBothSides) {
  start_control_plane();
  ASSERT_NO_FATAL_FAILURE(register_and_pair());
  ASSERT_NO_FATAL_FAILURE(start_target());
  start_controller();
  ASSERT_NO_FATAL_FAILURE(run_session());
  const auto stop_red = [](std::uint32_t pixel) {
    return (pixel >> 16) > 230 && ((pixel >> 8) & 0xFF) < 60 && (pixel & 0xFF) < 60;
  };
  EXPECT_GT(controller_->pixels_matching(stop_red, spots::stop_button_from, spots::stop_button_to), 50U);
  controller_->click(spots::stop_button);
  expect_session_ended();
  EXPECT_NE(target_->output().find("session_transport=WebRTC ICE"), std::string::npos) << target_->output();
}

TEST_F(WholeProduct, TheControllerSwitchesBetweenTheTargetsThreeMonitors) {
  start_control_plane();
  ASSERT_NO_FATAL_FAILURE(register_and_pair());
  // Three monitors side by side, each painted its own colour; the target's window stays beside them.
  ASSERT_NO_FATAL_FAILURE(start_target({}, "3100x760x24", 1960));
  const std::vector<qx_remote_test::XvfbMonitor> monitors = {{"LEFT", 0, 0, 640, 480, true},
                                                             {"MIDDLE", 640, 0, 640, 480, false},
                                                             {"RIGHT", 1280, 0, 640, 480, false}};
  ASSERT_TRUE(target_display_->set_monitors(monitors));
  const std::uint32_t paint[] = {0xC02020, 0x20C020, 0x2020C0};
  for (std::size_t index = 0; index < monitors.size(); ++index) {
    const std::vector<std::uint32_t> pixels(640 * 480, paint[index]);
    ASSERT_TRUE(target_display_->draw_pixels(monitors[index].x, 0, 640, 480, pixels));
  }
  start_controller();
  ASSERT_NO_FATAL_FAILURE(run_session());
  const auto shows = [&](std::uint32_t colour) {
    return eventually([&] {
      return controller_->pixels_matching(
                 [colour](std::uint32_t pixel) {
                   for (int shift : {0, 8, 16})
                     if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) -
                                  static_cast<int>((colour >> shift) & 0xFF)) > 12)
                       return false;
                   return true;
                 },
                 picture_from, picture_to) > 50000;
    });
  };
  EXPECT_TRUE(shows(paint[0])) << controller_->output();
  controller_->screenshot(screens_, "controller_monitor_1");
  controller_->click(next_monitor_button);
  EXPECT_TRUE(shows(paint[1])) << controller_->output();
  controller_->click(next_monitor_button);
  EXPECT_TRUE(shows(paint[2])) << controller_->output();
  controller_->screenshot(screens_, "controller_monitor_3");
  controller_->click(previous_monitor_button);
  EXPECT_TRUE(shows(paint[1])) << controller_->output();
}

// Control granted on the target's X11 desktop: through the live view the controller's user types into a
// text editor on the target, copies the text with the editor's shortcuts and opens its menu; nothing
// stays pressed on the target afterwards.
TEST_F(WholeProduct, TheControllerTypesIntoTheTargetsEditorAndOpensItsMenu) {
  start_control_plane();
  ASSERT_NO_FATAL_FAILURE(register_and_pair());
  // The editor fills the target's primary monitor; the target's own window sits on the second.
  ASSERT_NO_FATAL_FAILURE(start_target({}, "2300x760x24", 1150));
  ASSERT_TRUE(target_display_->set_monitors({{"EDITOR", 0, 0, editor_width, editor_height, true},
                                             {"SIDE", editor_width, 0, 1200, editor_height, false}}));
  qx_remote_test::TemporaryDirectory editor_home;
  qx_remote_test::SpawnedProcess editor({"mousepad"}, {{"PATH", qx_remote_test::inherited_path()},
                                                       {"DISPLAY", target_display_->name()},
                                                       {"HOME", editor_home.path().string()},
                                                       {"NO_AT_BRIDGE", "1"}});
  // The editor's own window: the program also makes an unmapped one with the same title.
  const qx_remote_test::SpawnedProcess::Environment x{{"PATH", qx_remote_test::inherited_path()},
                                                      {"DISPLAY", target_display_->name()}};
  const auto search = qx_remote_test::run_to_completion(
      {"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "Mousepad"}, x);
  const std::string editor_window = search.out.substr(0, search.out.find('\n'));
  ASSERT_FALSE(editor_window.empty()) << editor.standard_error();
  target_display_->xdotool({"windowmove", "--sync", editor_window, "0", "0"});

  start_controller();
  ASSERT_TRUE(eventually([&] { return tree_shows_target_online(); }, 60s)) << controller_->output();
  controller_->click(spots::first_tree_row);
  std::this_thread::sleep_for(1s);
  controller_->screenshot(screens_, "controller_1_device_offers_control");
  controller_->click(spots::control_checkbox);
  controller_->click(spots::request_control_button);
  const std::string consent = target_display_->find_window(qx_remote_test::consent_dialog_title, 60s);
  ASSERT_FALSE(consent.empty()) << target_->output() << controller_->output();
  std::this_thread::sleep_for(1s);
  const auto prompt = target_display_->capture(0, 0, 2300, 760);
  EXPECT_TRUE(qx_remote_test::write_ppm(screens_ / "target_1_control_prompt.ppm", 2300, 760, prompt));
  qx_remote_test::answer_view_and_control(*target_display_, consent);
  ASSERT_TRUE(eventually([&] { return controller_->shows_live_view(); }, 60s))
      << controller_->output() << target_->output();
  EXPECT_NE(target_->output().find("SCREEN + INPUT indicator is ON"), std::string::npos) << target_->output();
  // The editor has the keyboard once the prompt is gone, as the window a user works in
  // does (there is no window manager here to give it on a click).
  target_display_->xdotool({"windowfocus", "--sync", editor_window});

  // Where a point of the editor's monitor is in the controller's window: the picture is what differs
  // from the window's background and the live view's backdrop below the toolbar.
  std::this_thread::sleep_for(1s);
  const auto view = controller_->screenshot();
  int top = live_area_bottom, bottom = 0, left = qx_remote_test::dashboard_width, right = 0;
  for (int y = picture_top_limit; y < live_area_bottom; ++y)
    for (int x = 0; x < qx_remote_test::dashboard_width - 30; ++x)  // not the scroll bar
      if (const auto pixel = view[static_cast<std::size_t>(y) * qx_remote_test::dashboard_width + x];
          pixel != colours::live_view_backdrop && pixel != colours::background) {
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
      }
  ASSERT_LT(top, bottom);
  ASSERT_LT(left, right);
  const auto in_view = [&](Spot on_target) {
    return Spot{left + on_target.x * (right - left + 1) / editor_width,
                top + on_target.y * (bottom - top + 1) / editor_height};
  };
  // A click into the editor's page gives the picture the keyboard and the editor its cursor (and,
  // with no window manager on the target, the keyboard follows the pointer into the editor).
  controller_->click(in_view(editor_page));
  // Characters off the keyboard map are the runner's test's: typed here through the controller's own
  // X server, they would first have to pass that server's keyboard map.
  const std::string typed = "Hello from the helper: 42 (OK)";
  controller_display_->xdotool({"type", "--delay", "60", typed});
  controller_display_->xdotool({"key", "--delay", "100", "ctrl+a", "ctrl+c"});
  const auto clipboard = [&] {
    return qx_remote_test::run_to_completion({"timeout", "5", "xclip", "-o", "-selection", "clipboard"}, x)
        .out;
  };
  EXPECT_TRUE(eventually([&] { return clipboard() == typed; }, 30s)) << "clipboard: " << clipboard();
  controller_->screenshot(screens_, "controller_2_typed_into_the_editor");

  // The editor's "Edit" menu, clicked in the live view, opens on the target.
  const auto menu_area = [&] { return target_display_->capture(40, 25, 240, 300); };
  const auto before = menu_area();
  controller_->click(in_view(edit_menu));
  EXPECT_TRUE(eventually([&] {
    const auto now = menu_area();
    std::size_t changed = 0;
    for (std::size_t index = 0; index < now.size() && index < before.size(); ++index)
      changed += now[index] != before[index];
    return changed > 10000;
  })) << "the menu did not open";
  std::this_thread::sleep_for(1s);
  controller_->screenshot(screens_, "controller_3_edit_menu_open");
  const auto target_screen = target_display_->capture(0, 0, 2300, 760);
  EXPECT_TRUE(qx_remote_test::write_ppm(screens_ / "target_2_edit_menu_open.ppm", 2300, 760, target_screen));
  controller_display_->xdotool({"key", "Escape"});

  controller_->click(stop_button_beside_editor);
  expect_session_ended();
  const auto held = qx_remote_test::x11_input_state(target_display_->name());
  EXPECT_FALSE(held.any_key_down);
  EXPECT_EQ(held.pointer_state & 0xff0d, 0) << "no button, Shift or Ctrl held";
}

// Only the control plane, the TURN server and its relayed addresses can be reached: the peers find
// no direct path, and the data channel goes through coturn rather than the control plane's relay.
TEST_F(WholeProduct, WithDirectPathsBlockedTheDataChannelGoesThroughTurn) {
  start_control_plane();
  ASSERT_EQ(
      qx_remote_test::block_direct_paths_in_private_network(
          {{8787},
           {3478},
           {qx_remote_test::CoturnServer::first_relay_port, qx_remote_test::CoturnServer::relay_port_count}}),
      "");
  ASSERT_NO_FATAL_FAILURE(register_and_pair());
  ASSERT_NO_FATAL_FAILURE(start_target());
  start_controller();
  ASSERT_NO_FATAL_FAILURE(run_session());
  expect_pattern_shown();
  const std::string output = target_->output();
  EXPECT_NE(output.find("session_transport=WebRTC ICE (direct or TURN)\n"), std::string::npos) << output;
  EXPECT_NE(output.find("session_route=relay protocol="), std::string::npos) << output;
  controller_->click(spots::stop_button);
  expect_session_ended();
}

TEST_F(WholeProduct, WithUdpBlockedTheSessionRunsOverTheRelayWhichSeesNeitherPictureNorKey) {
  // The devices reach the control plane through a recorder of everything it sends them; without
  // UDP the session's frames go through the control plane's relay.
  control_plane_ = start_control_plane({});
  qx_remote_test::RecordingProxy recorder("127.0.0.1", 8787, control_plane_->port());
  ASSERT_EQ(recorder.failure(), "");
  ASSERT_EQ(qx_remote_test::block_udp_in_private_network(), "");
  ASSERT_NO_FATAL_FAILURE(register_and_pair());
  ASSERT_NO_FATAL_FAILURE(start_target());
  start_controller();
  ASSERT_NO_FATAL_FAILURE(run_session());
  expect_pattern_shown();
  EXPECT_NE(target_->output().find("session_transport=encrypted WebSocket relay fallback"), std::string::npos)
      << target_->output();
  EXPECT_TRUE(eventually([&] {
    return qx_remote_test::RelayedBytes(recorder.served()).frames().size() >= 3;
  })) << "the session's frames did not go through the relay";
  controller_->click(spots::stop_button);
  expect_session_ended();

  const qx_remote_test::RelayedBytes relayed(recorder.served());
  ASSERT_FALSE(relayed.frames().empty());
  EXPECT_EQ(relayed.pattern_run(), "");
  EXPECT_EQ(relayed.decodable_picture(), "");
  EXPECT_EQ(relayed.window_opening_a_frame(), "");
}

TEST_F(WholeProduct, WithThePrimaryOriginDownBothCarryOnThroughTheSecondary) {
  // Two instances on one database: the primary origin's and the secondary's.
  auto primary = start_control_plane({primary_listen});
  auto secondary = start_control_plane({secondary_listen});
  ASSERT_NO_FATAL_FAILURE(register_and_pair());
  ASSERT_NO_FATAL_FAILURE(start_target());
  start_controller();
  EXPECT_TRUE(eventually([&] { return tree_shows_target_online(); }, 60s)) << controller_->output();
  primary->kill();
  // Sockets go to the origin that answered the last HTTPS call; the dashboard's next refresh of its
  // tree is the call that moves it to the secondary.
  EXPECT_TRUE(eventually(
      [&] {
        return logged_by(*secondary, "path=/v1/address-book status=200", *controller_record_.device_id);
      },
      60s))
      << secondary->standard_output();
  ASSERT_NO_FATAL_FAILURE(run_session());
  expect_pattern_shown();
  controller_->click(spots::stop_button);
  expect_session_ended();
}

TEST_F(WholeProduct, AControlPlaneRestartEndsTheSessionAndANewOneWorks) {
  start_control_plane();
  ASSERT_NO_FATAL_FAILURE(register_and_pair());
  ASSERT_NO_FATAL_FAILURE(start_target());
  start_controller();
  ASSERT_NO_FATAL_FAILURE(run_session());
  control_plane_->kill();
  // The target ends the session and says why; the controller shows an error instead of a picture.
  EXPECT_TRUE(eventually([&] { return target_->output().find("session_error=") != std::string::npos; }, 60s))
      << target_->output();
  EXPECT_TRUE(eventually([&] { return !target_->shows_sharing_banner(); })) << target_->output();
  const auto error_red = [](std::uint32_t pixel) {
    return (pixel >> 16) > 0xA0 && ((pixel >> 8) & 0xFF) < 0x50 && (pixel & 0xFF) < 0x50;
  };
  EXPECT_TRUE(eventually(
      [&] { return controller_->pixels_matching(error_red, status_bar_from, status_bar_to) > 50; }, 60s))
      << controller_->output();
  controller_->screenshot(screens_, "controller_control_plane_gone");
  // The picture stays beside the error until the user goes back to the tree.
  controller_->click(back_to_devices_button);

  // Back up on the same database: the target's supervisor polls again and a new session works.
  start_control_plane();
  EXPECT_TRUE(eventually(
      [&] {
        return logged_by(*control_plane_, "path=/v1/sessions/pending status=200", *target_record_.device_id);
      },
      60s))
      << control_plane_->standard_output();
  ASSERT_NO_FATAL_FAILURE(run_session());
  expect_pattern_shown();
}

}  // namespace
