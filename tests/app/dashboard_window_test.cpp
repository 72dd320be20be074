// The real qx_remote executable under Xvfb, driven with xdotool as a user would, against our
// control plane and the real keyring: legal terms, registration, folders and pairing by code.
// Everything runs in a private network namespace, where our control plane serves the build's own
// origin (127.0.0.1:8787). Screenshots of each state are kept as PPM files in the build directory
// (dashboard_window_screens/). Sessions through the window are the end-to-end suite's.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <utility>

#include "client_core/api/operations.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/running_dashboard.hpp"
#include "tests/support/secret_service_session.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

namespace fs = std::filesystem;
namespace api = qx_remote_client_core::api;
namespace spots = qx_remote_test::dashboard_spots;
namespace colours = qx_remote_test::dashboard_colours;
using namespace std::chrono_literals;
using qx_remote_test::eventually;
using qx_remote_test::RunningDashboard;

class DashboardWindow : public ::testing::Test {
 protected:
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
    api_ = std::make_unique<api::ApiClient>(qx_remote_test::client_for({"http://127.0.0.1:8787"}));
    screens_ = fs::path(QX_SCREENS_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(screens_);
  }

  void TearDown() override {
    for (const auto& instance : instances_) EXPECT_EQ(instance->sanitizer_findings(), "");
  }

  RunningDashboard& start(const std::string& name, int left) {
    return *instances_.emplace_back(std::make_unique<RunningDashboard>(
        *display_, *keyring_, keyring_->root() / name / "device.identity", left));
  }

  api::AddressBook book_of(const RunningDashboard& instance) {
    auto book = qx_remote_test::run_awaitable(api::address_book(*api_, instance.record()));
    return book ? std::move(*book) : api::AddressBook{};
  }

  std::unique_ptr<qx_remote_test::ControlPlaneProcess> control_plane_;
  std::unique_ptr<qx_remote_test::SecretServiceSession> keyring_;
  std::unique_ptr<qx_remote_test::XvfbDisplay> display_;
  std::unique_ptr<api::ApiClient> api_;
  fs::path screens_;
  std::deque<std::unique_ptr<RunningDashboard>> instances_;
};

TEST_F(DashboardWindow, LegalRegisterFoldersAndPairingByCode) {
  RunningDashboard& controller = start("controller", 0);
  ASSERT_NO_FATAL_FAILURE(controller.accept_and_register("Controller desk", screens_, "controller_"));

  std::this_thread::sleep_for(2s);
  controller.screenshot(screens_, "controller_3_dashboard_empty");
  // Two folders, the second inside the first (selected by a click on its title).
  controller.type_into(spots::folder_input, "Branch office");
  controller.click(spots::add_folder_button);
  ASSERT_TRUE(eventually([&] { return book_of(controller).groups.size() == 1; }));
  std::this_thread::sleep_for(1s);
  controller.click(spots::first_tree_row);
  controller.type_into(spots::folder_input, "Tills");
  controller.click(spots::add_folder_button);
  ASSERT_TRUE(eventually([&] { return book_of(controller).groups.size() == 2; }));
  const auto groups = book_of(controller).groups;
  const auto tills = std::ranges::find(groups, std::string("Tills"), &api::AddressBookGroup::name);
  ASSERT_NE(tills, groups.end());
  EXPECT_EQ(tills->parent_group_id, groups.front().id == tills->id ? groups.back().id : groups.front().id);
  std::this_thread::sleep_for(1s);
  controller.screenshot(screens_, "controller_3_dashboard_folders");
  // The "▾" before a folder's name closes and opens it; "Tills" is drawn only while it is open.
  const auto dark_text = [](std::uint32_t pixel) {
    return (pixel >> 16) < 0x60 && ((pixel >> 8) & 0xFF) < 0x60 && (pixel & 0xFF) < 0x60;
  };
  const auto tills_row = [&] { return controller.pixels_matching(dark_text, {30, 222}, {120, 240}); };
  EXPECT_GT(tills_row(), 20U);
  controller.click(spots::first_folder_marker);
  EXPECT_TRUE(eventually([&] { return tills_row() == 0; }));
  controller.screenshot(screens_, "controller_3_folder_closed");
  controller.click(spots::first_folder_marker);
  EXPECT_TRUE(eventually([&] { return tills_row() > 20; }));

  // A second instance offers a one-time code; the controller pairs with it.
  RunningDashboard& target = start("target", 1160);
  ASSERT_NO_FATAL_FAILURE(target.accept_and_register("Front desk till", screens_, "target_"));
  target.click(spots::generate_code);
  EXPECT_TRUE(eventually([&] { return target.pixels_of(colours::code_green, {0, 40}, {1120, 160}) > 50; }));
  target.screenshot(screens_, "target_3_pairing_code");
  // The target's user reads the code off the window; the controller's user types it in two groups.
  std::string code;
  ASSERT_TRUE(eventually([&] { return (code = target.shown_pairing_code()).size() == 8; }))
      << "the code shown reads as \"" << code << "\"";
  controller.type_into(spots::pair_code_input, code.substr(0, 4) + " " + code.substr(4));
  controller.click(spots::pair_button);
  const std::string target_id = *target.record().device_id;
  ASSERT_TRUE(eventually([&] {
    const auto devices = book_of(controller).devices;
    return std::ranges::find(devices, target_id, &api::AddressBookDevice::public_id) != devices.end();
  })) << controller.output();
  // The tree shows the target online (green) after the refresh that follows the pairing.
  EXPECT_TRUE(eventually([&] {
    return controller.pixels_of(colours::online_green, {0, 160}, {400, 540}) > 20;
  }));
  controller.screenshot(screens_, "controller_4_paired_tree");
  // The claim put the controller into the target's book: the target's next refresh shows that
  // its code has been used, and the code leaves its panel.
  EXPECT_TRUE(eventually([&] { return target.pixels_of(colours::code_green, {0, 40}, {1120, 160}) == 0; }));
  target.screenshot(screens_, "target_4_code_used");

  // Closing the windows as their users do ends both programs cleanly; the leak check runs at the
  // exit, and TearDown fails the case on any sanitizer report.
  for (RunningDashboard* instance : {&target, &controller}) {
    EXPECT_EQ(instance->close(), 0) << instance->output();
  }
}

}  // namespace
