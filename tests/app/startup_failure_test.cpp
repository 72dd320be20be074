// The startup path of the real executable: the supervisor's fatal line, the error dialog, the exit
// status (1 after a failed start), and a process that ends at once after the dialog although its
// threads still run.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "tests/support/secret_service_session.hpp"
#include "tests/support/spawned_process.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

using namespace std::chrono_literals;
using qx_remote_test::run_to_completion;
using qx_remote_test::SpawnedProcess;

constexpr const char* fatal_line = "target_supervisor_fatal=neither XDG_CONFIG_HOME nor HOME is available\n";

TEST(StartupFailure, WithoutDisplayTheReasonGoesToStandardErrorAndExitIsOne) {
  const auto run = run_to_completion({QX_REMOTE_BINARY}, {{"PATH", qx_remote_test::inherited_path()}});
  // The supervisor thread's own line may or may not make it out: the process ends with main.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("qx_remote could not start: neither XDG_CONFIG_HOME nor HOME is available\n"),
            std::string::npos)
      << run.err;
}

// A stand-in dialog program on PATH records exactly how it was asked to show the error.
TEST(StartupFailure, DialogIsAnErrorWithTitleAndBody) {
  qx_remote_test::TemporaryDirectory bin;
  const auto record = bin.path() / "zenity-arguments";
  {
    std::ofstream script(bin.path() / "zenity");
    script << "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n--\\n' \"$word\"; done > '" << record.string()
           << "'\nexit 0\n";
  }
  std::filesystem::permissions(bin.path() / "zenity", std::filesystem::perms::owner_all);
  const auto run = run_to_completion(
      {QX_REMOTE_BINARY},
      {{"PATH", bin.path().string() + ":" + qx_remote_test::inherited_path()}, {"DISPLAY", ":0"}});
  EXPECT_EQ(run.status, 1);
  std::ifstream recorded(record);
  const std::string arguments((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
  EXPECT_EQ(
      arguments,
      "--error\n--\n--no-markup\n--\n--title=qx_remote could not start\n--\n"
      "--text=qx_remote could not start safely.\n\nneither XDG_CONFIG_HOME nor HOME is available\n--\n");
}

TEST(StartupFailure, RealDialogBlocksUntilDismissed) {
  qx_remote_test::XvfbDisplay display;
  ASSERT_TRUE(display.running());
  SpawnedProcess program({QX_REMOTE_BINARY},
                         {{"PATH", qx_remote_test::inherited_path()}, {"DISPLAY", display.name()}});
  const std::string window = display.find_window("qx_remote could not start");
  ASSERT_FALSE(window.empty()) << program.standard_error();
  EXPECT_FALSE(program.wait_for_exit(300ms).has_value()) << "the program must wait for the dialog";
  EXPECT_NE(program.standard_error().find(fatal_line), std::string::npos);

  display.press_return(window);
  EXPECT_EQ(program.wait_for_exit(20s), 1);
}

// Started where no desktop display can be reached (over SSH, by a service started before the
// desktop) but with everything else it needs: the dashboard must not open where nobody can see it
// and run on unseen, with this device reachable as a target.
TEST(StartupFailure, WithoutAnyDisplayTheDashboardDoesNotOpenOffScreen) {
  qx_remote_test::TemporaryDirectory home;
  SpawnedProcess program({QX_REMOTE_BINARY},
                         {{"PATH", qx_remote_test::inherited_path()},
                          {"HOME", home.path().string()},
                          // No compositor's socket to be found in a runtime directory either.
                          {"XDG_RUNTIME_DIR", home.path().string()},
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}});
  EXPECT_EQ(program.wait_for_exit(20s), 1) << program.standard_error();
  EXPECT_NE(
      program.standard_error().find("qx_remote could not start: cannot open the dashboard window: no X11 "
                                    "or Wayland display is available"),
      std::string::npos)
      << program.standard_error();
}

// With a configuration directory the network worker is busy (creating the identity, talking to
// the keyring) when the dashboard gives up; the process must end then, without running anything
// down under its threads. The video driver that does not exist keeps the dashboard window from
// opening, so this stays the failure path on any desktop.
TEST(StartupFailure, EndsPromptlyAfterTheDialogWhileItsThreadsAreBusy) {
  for (const bool session_bus : {false, true}) {
    SCOPED_TRACE(session_bus ? "with a session bus and keyring" : "without a session bus");
    std::optional<qx_remote_test::SecretServiceSession> session;
    qx_remote_test::TemporaryDirectory home;
    // An address where no bus listens: every D-Bus client fails at once, and none starts a bus of
    // its own behind the test's back.
    SpawnedProcess::Environment environment{
        {"HOME", home.path().string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}};
    if (session_bus) {
      session.emplace();
      ASSERT_TRUE(session->running());
      environment = session->environment();
    }
    qx_remote_test::XvfbDisplay display;
    ASSERT_TRUE(display.running());
    environment["PATH"] = qx_remote_test::inherited_path();
    environment["DISPLAY"] = display.name();
    environment["SDL_VIDEODRIVER"] = "no-such-video-driver";
    SpawnedProcess program({QX_REMOTE_BINARY}, environment);
    const std::string window = display.find_window("qx_remote could not start");
    ASSERT_FALSE(window.empty()) << program.standard_error();
    // Give the threads time to be in the middle of their work.
    std::this_thread::sleep_for(500ms);

    display.press_return(window);
    EXPECT_EQ(program.wait_for_exit(5s), 1) << program.standard_error();
  }
}

}  // namespace
