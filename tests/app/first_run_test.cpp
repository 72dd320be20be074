// The real executable on a desktop it has never run on: the dashboard's network worker creates
// the device identity in the session's keyring, behind a private marker file, while the window
// shows; closing the window ends the program.
#include <gtest/gtest.h>

#include <thread>

#include "client_core/store/linux_secret_identity.hpp"
#include "tests/support/secret_service_session.hpp"
#include "tests/support/spawned_process.hpp"
#include "tests/support/window_program_environment.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for_file(const fs::path& path) {
  for (int attempt = 0; attempt < 150 && !fs::exists(path); ++attempt) std::this_thread::sleep_for(100ms);
  return fs::exists(path);
}

TEST(FirstRun, CreatesTheIdentityInTheDesktopKeyring) {
  qx_remote_test::SecretServiceSession session;
  ASSERT_TRUE(session.running());
  qx_remote_test::XvfbDisplay display;
  ASSERT_TRUE(display.running());
  auto environment = session.environment();
  environment["PATH"] = qx_remote_test::inherited_path();
  environment["DISPLAY"] = display.name();
  qx_remote_test::add_window_program_leak_settings(environment);
  qx_remote_test::SpawnedProcess program({QX_REMOTE_BINARY}, environment);

  const fs::path identity = fs::path(environment.at("XDG_CONFIG_HOME")) / "qx_remote" / "device.identity";
  ASSERT_TRUE(wait_for_file(identity)) << program.standard_error();
  EXPECT_EQ(fs::status(identity).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const auto item = qx_remote_client_core::store::linux_secret_identity(identity);
  ASSERT_TRUE(item) << item.error().to_string();
  EXPECT_TRUE(session.lookup_secret({"service", "qx_remote", "identity", *item}).has_value());

  // The dashboard window opens instead of the startup dialog, and closing it ends the process at
  // once with status 0 (the target role ends with it).
  const std::string window = display.find_window("qx_remote 0.5.10 - Remote support");
  ASSERT_FALSE(window.empty()) << program.standard_error();
  EXPECT_TRUE(display.windows_named("qx_remote could not start").empty());
  ASSERT_TRUE(display.close_window(window));
  EXPECT_EQ(program.wait_for_exit(10s), 0) << program.standard_error();
  EXPECT_EQ(program.standard_error().find("Sanitizer"), std::string::npos) << program.standard_error();
  EXPECT_EQ(program.standard_error().find("runtime error"), std::string::npos) << program.standard_error();
}

}  // namespace
