/*
 * Runs the portal screen capture against a GNOME desktop started for each test. The tests script
 * the answer to the next sharing dialog, start a capture and then check the pictures, the kept
 * permission or the refusal. The scripted answer has to be set before the capture starts, because
 * the dialog comes up during the start.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "agent/capture/capture_portal.hpp"
#include "tests/support/gnome_desktop.hpp"
#include "tests/support/picture_diagnosis.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/wayland_input_recorder.hpp"

namespace qx_remote_agent {
namespace {

using namespace std::chrono_literals;
using qx_remote_test::GnomeDesktop;

// Screen capture through the portal's GNOME backend, which asks in a dialog of its own before it
// shares mutter's monitor.
class GnomePortalCaptureTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without a desktop.
  void SetUp() override {
    ASSERT_TRUE(desktop_.running()) << desktop_.logs();
    environment_.set_all(desktop_.environment());
    // With no X display named, the code under test has only the Wayland session to work with.
    environment_.unset("DISPLAY");
  }

  // The token file lies under the test desktop's own root, so each test begins without a
  // permission kept by another desktop.
  PortalCaptureSettings settings() const {
    return {.restore_token_file = desktop_.root() / "config" / "qx_remote" / "screen_cast.token",
            .first_frame_limit = 30s,
            .answer_limit = 60s};
  }

  // Captures until `wanted` holds for the picture (the desktop sends one when the screen changes).
  static CapturedImage capture_until(ScreenCapture& capture, const ScreenMonitor& monitor,
                                     const std::function<bool(const CapturedImage&)>& wanted) {
    // Returns the last picture even when time runs out or a capture fails, so callers must check
    // the result themselves.
    CapturedImage image;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto captured = capture.capture(monitor, image);
      EXPECT_TRUE(captured) << captured.error().to_string();
      if (!captured || wanted(image)) break;
      std::this_thread::sleep_for(50ms);
    }
    return image;
  }

  GnomeDesktop desktop_;
  // Declared after the desktop and therefore destroyed before it.
  qx_remote_test::ScopedEnvironment environment_;
};

// Black and opaque but for the pointer, which the desktop draws into the picture.
bool covered_in_black(const CapturedImage& image) {
  std::size_t black = 0;
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
    black +=
        image.rgba[i] == 0 && image.rgba[i + 1] == 0 && image.rgba[i + 2] == 0 && image.rgba[i + 3] == 0xff;
  // Up to 64 x 64 = 4096 pixels may differ, which leaves room for the pointer: at 1920 x 1080, at
  // least 2,069,504 of 2,073,600 pixels must be black. The emptiness test is needed because the
  // allowance alone would accept a picture with no pixels.
  return !image.rgba.empty() && black * 4 + 4 * 64 * 64 >= image.rgba.size();
}

TEST_F(GnomePortalCaptureTest, SharesTheMonitorItsDialogGrantsAndFollowsWhatItShows) {
  desktop_.answer_next_dialog(GnomeDesktop::Answer::Share);
  auto capture = PortalScreenCapture::start(settings());
  ASSERT_TRUE(capture) << capture.error().to_string() << desktop_.logs();
  ASSERT_TRUE(desktop_.dialog_answered());
  const auto monitors = (*capture)->list_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().width, 1920u);
  EXPECT_EQ(monitors->front().height, 1080u);

  // Mutter's own background first: shades of colour, no black.
  const CapturedImage background =
      capture_until(**capture, monitors->front(),
                    [](const CapturedImage& image) { return !image.rgba.empty() && image.rgba[0] != 0; });
  // The wait may have ended without a picture, so the size is settled before a pixel is read.
  ASSERT_EQ(background.width, 1920u);
  ASSERT_EQ(background.height, 1080u);
  EXPECT_NE(background.rgba[2], 0) << "no background in the first picture";

  // A window that covers the monitor in black replaces it.
  qx_remote_test::WaylandInputRecorder window(desktop_.environment());
  // The window has to be up before the wait for black begins, or its start would use up that time.
  ASSERT_TRUE(window.wait_until_ready(20'000ms)) << window.failure();
  const CapturedImage covered = capture_until(**capture, monitors->front(), covered_in_black);
  EXPECT_TRUE(covered_in_black(covered))
      << "the picture did not follow the screen; "
      << qx_remote_test::keep_failed_picture("gnome_covered", covered.width, covered.height, covered.rgba)
      << "\n"
      << desktop_.logs();
}

TEST_F(GnomePortalCaptureTest, KeptPermissionSharesWithoutTheDialogAndACancelledDialogIsARefusal) {
  const auto token_file = settings().restore_token_file;
  desktop_.answer_next_dialog(GnomeDesktop::Answer::Share);
  // The capture is a temporary that is gone after this statement, so the next start cannot lean on
  // a session that is still open.
  ASSERT_TRUE(PortalScreenCapture::start(settings())) << desktop_.logs();
  ASSERT_TRUE(desktop_.dialog_answered());
  struct stat token {};
  ASSERT_EQ(::stat(token_file.c_str(), &token), 0) << "no permission was kept";
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(token.st_mode & 0777, 0600u);

  // Nobody answers now: the kept permission needs no dialog.
  auto again = PortalScreenCapture::start(settings());
  ASSERT_TRUE(again) << again.error().to_string() << desktop_.logs();
  const auto monitors = (*again)->list_monitors();
  ASSERT_TRUE(monitors && monitors->size() == 1u);
  CapturedImage image;
  EXPECT_TRUE((*again)->capture(monitors->front(), image));
  // Resets the pointer inside the result, which ends this capture before the permission is removed
  // and a new one is requested.
  again->reset();

  // Without the token the portal has to ask again, which gives the Cancel answer a dialog to act
  // on.
  std::filesystem::remove(token_file);
  desktop_.answer_next_dialog(GnomeDesktop::Answer::Cancel);
  const auto refused = PortalScreenCapture::start(settings());
  // Checked first, so that the refusal is known to come from the cancelled dialog and not from a
  // start that failed earlier.
  ASSERT_TRUE(desktop_.dialog_answered());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the desktop did not allow screen sharing");
  // A refusal must not leave a token behind that a later start could use.
  EXPECT_FALSE(std::filesystem::exists(token_file));
}

}  // namespace
}  // namespace qx_remote_agent
