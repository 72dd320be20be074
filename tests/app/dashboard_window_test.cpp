// The real qx_remote executable under Xvfb, driven with xdotool as a user would, against our
// control plane and the real keyring. Everything runs in a private network namespace, where our
// control plane serves the build's own origin (127.0.0.1:8787). Screenshots of each state are
// kept as PPM files in the build directory (dashboard_window_screens/).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "client_core/api/operations.hpp"
#include "client_core/store/device_store.hpp"
#include "tests/client_core/api/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/secret_service_session.hpp"
#include "tests/support/spawned_process.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

namespace fs = std::filesystem;
namespace api = qx_remote_client_core::api;
using namespace std::chrono_literals;
using qx_remote_client_core::store::DeviceRecord;
using qx_remote_client_core::store::DeviceStore;

constexpr const char* title = "qx_remote 0.5.10 - Remote support";
constexpr int window_width = 1120;
constexpr int window_height = 740;

// Where the widgets are, in points from the window's top-left corner. The layout is fixed: fixed
// fonts, fixed window size, and the same texts in every run.
struct Spot {
  int x;
  int y;
};
constexpr Spot legal_checkbox{35, 261};
constexpr Spot accept_button{98, 290};
constexpr Spot register_name{150, 212};
constexpr Spot register_button{410, 212};
constexpr Spot generate_code{282, 92};
constexpr Spot pair_code_input{85, 589};
constexpr Spot pair_button{190, 589};
constexpr Spot folder_input{110, 639};
constexpr Spot add_folder_button{240, 639};
constexpr Spot first_tree_row{150, 212};
constexpr Spot first_folder_marker{15, 210};
constexpr Spot request_button{485, 307};
// The live view's toolbar with the synthetic target's texts ("Source 320×180", "Target v0.5.10").
constexpr Spot stop_button{867, 160};
constexpr std::pair<Spot, Spot> stop_button_area{{820, 150}, {915, 172}};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

class DashboardWindow : public ::testing::Test {
 protected:
  struct Instance {
    std::unique_ptr<qx_remote_test::SpawnedProcess> process;
    std::string window;
    int left = 0;
    fs::path identity;
  };

  void SetUp() override {
    const std::string network = qx_remote_test::enter_private_network();
    ASSERT_TRUE(network.empty()) << network;
    control_plane_ = std::make_unique<qx_remote_test::ControlPlaneProcess>(
        qx_remote_test::ControlPlaneProcess::Options{{"--listen", "127.0.0.1:8787"}, {}});
    ASSERT_TRUE(control_plane_->failure().empty()) << control_plane_->failure();
    keyring_ = std::make_unique<qx_remote_test::SecretServiceSession>();
    ASSERT_TRUE(keyring_->running());
    display_ = std::make_unique<qx_remote_test::XvfbDisplay>("2300x760x24");
    ASSERT_TRUE(display_->running());
    // This process reads the identities the instances stored, in the same keyring.
    environment_.set_all(keyring_->environment());
    api_ = std::make_unique<api::ApiClient>(qx_remote_test::client_for({"http://127.0.0.1:8787"}));
    screens_ = fs::path(QX_SCREENS_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(screens_);
  }

  void TearDown() override {
    for (auto& instance : instances_) {
      if (!instance.process) continue;
      const std::string errors = instance.process->standard_error();
      EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
      EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    }
  }

  // Starts qx_remote with its own identity file and places its window `left` points from the
  // screen's left edge.
  Instance& start(const std::string& name, int left, std::vector<std::string> arguments = {}) {
    Instance& instance = instances_.emplace_back();
    instance.left = left;
    instance.identity = keyring_->root() / name / "device.identity";
    auto environment = keyring_->environment();
    environment["PATH"] = qx_remote_test::inherited_path();
    environment["DISPLAY"] = display_->name();
    std::vector<std::string> argv{QX_REMOTE_BINARY, "--identity", instance.identity.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    instance.process = std::make_unique<qx_remote_test::SpawnedProcess>(argv, environment);
    // The visible window of this process (the toolkit makes other, hidden ones too).
    EXPECT_TRUE(eventually([&] {
      const auto found =
          qx_remote_test::run_to_completion({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                             std::to_string(instance.process->pid()), "--name", title},
                                            x_environment());
      instance.window = found.out.substr(0, found.out.find('\n'));
      return !instance.window.empty();
    })) << instance.process->standard_error();
    // A window that is not mapped yet ignores the move: repeat until it is where the clicks go.
    EXPECT_TRUE(eventually([&] {
      display_->xdotool({"windowmove", instance.window, std::to_string(left), "0"});
      const auto where = qx_remote_test::run_to_completion({"xdotool", "getwindowgeometry", instance.window},
                                                           x_environment());
      return where.out.find("Position: " + std::to_string(left) + ",0 ") != std::string::npos;
    }));
    // The worker creates the identity and reports it, and the window draws; a click before the
    // report reaches the window would be undone by it.
    EXPECT_TRUE(eventually([&] { return fs::exists(instance.identity); }));
    const std::uint32_t background = 0xE2E9EF;
    EXPECT_TRUE(eventually([&] { return pixels_of(instance, background, {0, 400}, {1120, 740}) > 100000; }));
    std::this_thread::sleep_for(1s);
    return instance;
  }

  qx_remote_test::SpawnedProcess::Environment x_environment() const {
    return {{"PATH", qx_remote_test::inherited_path()}, {"DISPLAY", display_->name()}};
  }

  void click(const Instance& instance, Spot spot) {
    // No window manager gives the window the keyboard: the test does, as a user's click would.
    display_->xdotool({"windowfocus", "--sync", instance.window});
    display_->xdotool(
        {"mousemove", "--sync", std::to_string(instance.left + spot.x), std::to_string(spot.y)});
    std::this_thread::sleep_for(150ms);
    display_->xdotool({"click", "1"});
    std::this_thread::sleep_for(400ms);
  }

  // Clicks into an input, empties it and types the text.
  void type_into(const Instance& instance, Spot spot, const std::string& text) {
    click(instance, spot);
    display_->xdotool({"key", "ctrl+a", "BackSpace"});
    display_->xdotool({"type", "--delay", "40", text});
    std::this_thread::sleep_for(400ms);
  }

  std::vector<std::uint32_t> screenshot(const Instance& instance, const std::string& name) {
    auto pixels = display_->capture(static_cast<std::int16_t>(instance.left), 0, window_width, window_height);
    EXPECT_TRUE(qx_remote_test::write_ppm(screens_ / (name + ".ppm"), window_width, window_height, pixels));
    return pixels;
  }

  // How many pixels of the window inside the rectangle satisfy `wanted` (0xRRGGBB).
  std::size_t pixels_matching(const Instance& instance, const std::function<bool(std::uint32_t)>& wanted,
                              Spot from, Spot to) {
    const auto pixels =
        display_->capture(static_cast<std::int16_t>(instance.left), 0, window_width, window_height);
    std::size_t count = 0;
    for (int y = from.y; y < to.y && !pixels.empty(); ++y)
      for (int x = from.x; x < to.x; ++x)
        count += wanted(pixels[static_cast<std::size_t>(y) * window_width + x]);
    return count;
  }

  // How many pixels of this colour the window shows inside the rectangle.
  std::size_t pixels_of(const Instance& instance, std::uint32_t colour, Spot from, Spot to) {
    return pixels_matching(
        instance, [colour](std::uint32_t pixel) { return pixel == colour; }, from, to);
  }

  // Yes in the consent dialog, as a user at the keyboard gives it: the focus starts on the first
  // of its two buttons (No), Tab moves it to Yes and Return presses that.
  void answer_yes(const std::string& dialog) {
    display_->xdotool({"windowfocus", "--sync", dialog});
    display_->xdotool({"key", "--delay", "200", "Tab", "Return"});
  }

  DeviceRecord record_of(const Instance& instance) {
    auto record = DeviceStore(instance.identity).load();
    return record ? std::move(*record) : DeviceRecord{};
  }

  // Accepts the legal terms and registers under `name`, as a user does on first start.
  void accept_and_register(const Instance& instance, const std::string& name,
                           const std::string& shot_prefix) {
    screenshot(instance, shot_prefix + "1_legal");
    click(instance, legal_checkbox);
    click(instance, accept_button);
    ASSERT_TRUE(eventually([&] {
      return record_of(instance).accepted_legal_version == "2026-08-25-input-pilot";
    })) << instance.process->standard_error();
    std::this_thread::sleep_for(500ms);
    screenshot(instance, shot_prefix + "2_register");
    type_into(instance, register_name, name);
    click(instance, register_button);
    ASSERT_TRUE(eventually([&] { return record_of(instance).device_id.has_value(); }))
        << instance.process->standard_error();
  }

  api::AddressBook book_of(const Instance& instance) {
    auto book = qx_remote_test::run_awaitable(api::address_book(*api_, record_of(instance)));
    return book ? std::move(*book) : api::AddressBook{};
  }

  std::unique_ptr<qx_remote_test::ControlPlaneProcess> control_plane_;
  std::unique_ptr<qx_remote_test::SecretServiceSession> keyring_;
  std::unique_ptr<qx_remote_test::XvfbDisplay> display_;
  qx_remote_test::ScopedEnvironment environment_;
  std::unique_ptr<api::ApiClient> api_;
  fs::path screens_;
  std::deque<Instance> instances_;
};

TEST_F(DashboardWindow, LegalRegisterFoldersAndPairingByCode) {
  Instance& controller = start("controller", 0);
  ASSERT_NO_FATAL_FAILURE(accept_and_register(controller, "Controller desk", "controller_"));

  std::this_thread::sleep_for(2s);
  screenshot(controller, "controller_3_dashboard_empty");
  // Two folders, the second inside the first (selected by a click on its title).
  type_into(controller, folder_input, "Branch office");
  click(controller, add_folder_button);
  ASSERT_TRUE(eventually([&] { return book_of(controller).groups.size() == 1; }));
  std::this_thread::sleep_for(1s);
  click(controller, first_tree_row);
  type_into(controller, folder_input, "Tills");
  click(controller, add_folder_button);
  ASSERT_TRUE(eventually([&] { return book_of(controller).groups.size() == 2; }));
  const auto groups = book_of(controller).groups;
  const auto tills = std::ranges::find(groups, std::string("Tills"), &api::AddressBookGroup::name);
  ASSERT_NE(tills, groups.end());
  EXPECT_EQ(tills->parent_group_id, groups.front().id == tills->id ? groups.back().id : groups.front().id);
  std::this_thread::sleep_for(1s);
  screenshot(controller, "controller_3_dashboard_folders");
  // The "▾" before a folder's name closes and opens it; "Tills" is drawn only while it is open.
  const auto dark_text = [](std::uint32_t pixel) {
    return (pixel >> 16) < 0x60 && ((pixel >> 8) & 0xFF) < 0x60 && (pixel & 0xFF) < 0x60;
  };
  const auto tills_row = [&] { return pixels_matching(controller, dark_text, {30, 222}, {120, 240}); };
  EXPECT_GT(tills_row(), 20U);
  click(controller, first_folder_marker);
  EXPECT_TRUE(eventually([&] { return tills_row() == 0; }));
  screenshot(controller, "controller_3_folder_closed");
  click(controller, first_folder_marker);
  EXPECT_TRUE(eventually([&] { return tills_row() > 20; }));

  // A second instance offers a one-time code; the controller pairs with it.
  Instance& target = start("target", 1160);
  ASSERT_NO_FATAL_FAILURE(accept_and_register(target, "Front desk till", "target_"));
  click(target, generate_code);
  const std::uint32_t code_green = 0x00664F;
  EXPECT_TRUE(eventually([&] { return pixels_of(target, code_green, {0, 40}, {1120, 160}) > 50; }));
  screenshot(target, "target_3_pairing_code");
  // The code on screen is only pixels to this test, so it asks for the target's code as the
  // target's own dashboard does and types that one.
  auto code = qx_remote_test::run_awaitable(api::create_pairing_code(*api_, record_of(target)));
  ASSERT_TRUE(code) << code.error().to_string();
  type_into(controller, pair_code_input, code->code.substr(0, 4) + " " + code->code.substr(4));
  click(controller, pair_button);
  const std::string target_id = *record_of(target).device_id;
  ASSERT_TRUE(eventually([&] {
    const auto devices = book_of(controller).devices;
    return std::ranges::find(devices, target_id, &api::AddressBookDevice::public_id) != devices.end();
  })) << controller.process->standard_error();
  // The tree shows the target online (green) after the refresh that follows the pairing.
  const std::uint32_t online_green = 0x169B62;
  EXPECT_TRUE(eventually([&] { return pixels_of(controller, online_green, {0, 160}, {400, 540}) > 20; }));
  screenshot(controller, "controller_4_paired_tree");
  // The claim put the controller into the target's book: the target's next refresh shows that
  // its code has been used, and the code leaves its panel.
  EXPECT_TRUE(eventually([&] { return pixels_of(target, code_green, {0, 40}, {1120, 160}) == 0; }));
  screenshot(target, "target_4_code_used");
}

TEST_F(DashboardWindow, SessionToASyntheticTargetShowsTheLiveView) {
  Instance& controller = start("controller", 0);
  ASSERT_NO_FATAL_FAILURE(accept_and_register(controller, "Controller desk", "controller_"));
  Instance& target = start("target", 1160, {"--synthetic-capture"});
  ASSERT_NO_FATAL_FAILURE(accept_and_register(target, "Front desk till", "target_"));
  auto code = qx_remote_test::run_awaitable(api::create_pairing_code(*api_, record_of(target)));
  ASSERT_TRUE(code) << code.error().to_string();
  type_into(controller, pair_code_input, code->code);
  click(controller, pair_button);
  const std::uint32_t online_green = 0x169B62;
  ASSERT_TRUE(eventually([&] { return pixels_of(controller, online_green, {0, 160}, {400, 540}) > 20; }));
  click(controller, first_tree_row);
  screenshot(controller, "controller_4_device_selected");
  click(controller, request_button);

  // The target's user says Yes in the consent dialog.
  const std::string consent = display_->find_window("qx_remote screen sharing request", 60s);
  ASSERT_FALSE(consent.empty()) << target.process->standard_error();
  answer_yes(consent);
  const std::uint32_t backdrop = 0xE2E8ED;
  ASSERT_TRUE(eventually(
      [&] {
        return pixels_of(controller, backdrop, {0, 160}, {1120, 700}) > 1000;
      },
      60s))
      << controller.process->standard_error() << target.process->standard_output();
  // The test pattern (blue 128 everywhere, red and green rising to the right and downwards) fills
  // the picture; the toolbar above it has the red "Stop session".
  const auto pattern = [](std::uint32_t pixel) { return (pixel & 0xFF) == 0x80 && (pixel >> 16) > 0x10; };
  EXPECT_TRUE(eventually([&] {
    return pixels_matching(controller, pattern, {0, 200}, {1120, 700}) > 100000;
  })) << controller.process->standard_error();
  // Red text on a grey button: its pixels are blends, none pure red.
  const auto stop_red = [](std::uint32_t pixel) {
    return (pixel >> 16) > 230 && ((pixel >> 8) & 0xFF) < 60 && (pixel & 0xFF) < 60;
  };
  EXPECT_GT(pixels_matching(controller, stop_red, stop_button_area.first, stop_button_area.second), 50U);
  // The target shows its sharing banner meanwhile.
  const std::uint32_t banner_red = 0x772A23;
  EXPECT_TRUE(eventually([&] { return pixels_of(target, banner_red, {0, 0}, {1120, 120}) > 10000; }));
  std::this_thread::sleep_for(1s);
  screenshot(controller, "controller_5_live_view");
  screenshot(target, "target_4_sharing_banner");

  // "Stop session" ends the session on both sides: the controller is back at its tree and the
  // target's banner is gone.
  click(controller, stop_button);
  EXPECT_TRUE(eventually([&] {
    return pixels_of(controller, backdrop, {0, 160}, {1120, 700}) == 0 &&
           pixels_of(controller, online_green, {0, 160}, {400, 540}) > 20;
  })) << controller.process->standard_error();
  EXPECT_TRUE(eventually([&] {
    return pixels_of(target, banner_red, {0, 0}, {1120, 120}) == 0;
  })) << target.process->standard_output();
  std::this_thread::sleep_for(1s);
  screenshot(controller, "controller_6_session_ended");
  screenshot(target, "target_5_sharing_ended");
}

}  // namespace
