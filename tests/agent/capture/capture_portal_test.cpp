#include "agent/capture/capture_portal.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/capture/capture_x11.hpp"
#include "agent/capture/open_screen_capture.hpp"
#include "tests/support/picture_diagnosis.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/wayland_desktop.hpp"
#include "tests/support/xvfb_display.hpp"

namespace qx_remote_agent {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A different colour at nearly every pixel, so a shifted, mirrored or channel-swapped picture shows;
// `salt` tells two images apart.
std::vector<std::uint32_t> pattern(std::uint32_t width, std::uint32_t height, std::uint32_t salt) {
  std::vector<std::uint32_t> pixels;
  pixels.reserve(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      pixels.push_back((((x + salt) & 0xff) << 16) | ((y & 0xff) << 8) | ((x >> 8) << 4 ^ (y >> 8) ^ salt));
  return pixels;
}

std::vector<std::uint8_t> as_rgba(const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(pixels.size() * 4);
  for (const std::uint32_t pixel : pixels) {
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                             static_cast<std::uint8_t>(pixel), 0xff});
  }
  return rgba;
}

class PortalCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new qx_remote_test::WaylandDesktop();
    // This process is the desktop's client, as the agent would be.
    environment_ = new qx_remote_test::ScopedEnvironment();
    environment_->set_all(desktop_->environment());
    environment_->unset("DISPLAY");
  }
  static void TearDownTestSuite() {
    delete environment_;
    delete desktop_;
  }
  void SetUp() override { ASSERT_TRUE(desktop_->running()) << desktop_->logs(); }

  PortalCaptureSettings settings() const {
    return {.restore_token_file = desktop_->root() / "config" / "qx_remote" / "screen_cast.token",
            .first_frame_limit = first_frame_limit,
            .answer_limit = 20s};
  }

  // Shows `pixels` and captures until the picture is theirs: the desktop sends a new picture only
  // when the screen changes, and a picture from before the change may still be the newest. A
  // loaded machine draws and copies a software-rendered screen slowly: the wait is long, and ends
  // as soon as the picture arrives.
  static void expect_shown_and_captured(ScreenCapture& capture, const ScreenMonitor& monitor,
                                        const std::string& output, const std::vector<std::uint32_t>& pixels) {
    ASSERT_TRUE(desktop_->show_image(output, monitor.width, monitor.height, pixels)) << desktop_->logs();
    const auto expected = as_rgba(pixels);
    CapturedImage image;
    const auto give_up = std::chrono::steady_clock::now() + picture_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto captured = capture.capture(monitor, image);
      ASSERT_TRUE(captured) << captured.error().to_string() << desktop_->logs();
      if (image.rgba == expected) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(image.width, monitor.width);
    EXPECT_EQ(image.height, monitor.height);
    ASSERT_TRUE(image.rgba == expected)
        << "the captured picture differs from the one shown; "
        << qx_remote_test::keep_failed_picture(
               ::testing::UnitTest::GetInstance()->current_test_info()->name(), image.width, image.height,
               image.rgba)
        << "\n"
        << desktop_->logs();
  }

  static constexpr auto first_frame_limit = 30s;
  static constexpr auto picture_limit = 30s;

  static qx_remote_test::WaylandDesktop* desktop_;
  static qx_remote_test::ScopedEnvironment* environment_;
};

qx_remote_test::WaylandDesktop* PortalCaptureTest::desktop_ = nullptr;
qx_remote_test::ScopedEnvironment* PortalCaptureTest::environment_ = nullptr;

TEST_F(PortalCaptureTest, CapturesEachGrantedOutputPixelExactWithItsOwnSize) {
  struct Output {
    std::string name;
    std::uint32_t width;
    std::uint32_t height;
  };
  for (const Output& output : {Output{"HEADLESS-1", 1920, 1080}, Output{"HEADLESS-2", 1280, 720}}) {
    SCOPED_TRACE(output.name);
    ASSERT_TRUE(desktop_->share_output(output.name));
    // No kept permission: it would name the output shared before.
    auto capture = PortalScreenCapture::start(
        {.restore_token_file = {}, .first_frame_limit = first_frame_limit, .answer_limit = 20s});
    ASSERT_TRUE(capture) << capture.error().to_string() << desktop_->logs();
    const auto monitors = (*capture)->list_monitors();
    ASSERT_TRUE(monitors);
    // The wlroots backend grants one output per session.
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ(monitors->front().width, output.width);
    EXPECT_EQ(monitors->front().height, output.height);
    expect_shown_and_captured(**capture, monitors->front(), output.name,
                              pattern(output.width, output.height, output.width));
    // The screen no longer changes: the kept picture is still there for the next frame.
    CapturedImage again;
    ASSERT_TRUE((*capture)->capture(monitors->front(), again));
    EXPECT_TRUE(again.rgba == as_rgba(pattern(output.width, output.height, output.width)));
  }
}

// The wlroots backend sends a picture when the screen changed since its last one: a screen that
// changes during a sharing is delivered, a second sharing of a screen that did not change since
// gets no picture at all, which ends with the clear error rather than a black picture.
TEST_F(PortalCaptureTest, AScreenUnchangedSinceTheLastSharingEndsWithAClearErrorInsteadOfNoPicture) {
  ASSERT_TRUE(desktop_->share_output("HEADLESS-2"));
  const PortalCaptureSettings settings{
      .restore_token_file = {}, .first_frame_limit = 3s, .answer_limit = 20s};
  {
    auto capture = PortalScreenCapture::start(settings);
    ASSERT_TRUE(capture) << capture.error().to_string() << desktop_->logs();
    const auto monitors = (*capture)->list_monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    expect_shown_and_captured(**capture, monitors->front(), "HEADLESS-2", pattern(1280, 720, 11));
  }
  auto capture = PortalScreenCapture::start(settings);
  ASSERT_TRUE(capture) << capture.error().to_string() << desktop_->logs();
  const auto monitors = (*capture)->list_monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  CapturedImage image;
  const auto captured = (*capture)->capture(monitors->front(), image);
  EXPECT_EQ(captured ? "a picture" : captured.error().to_string(),
            "the desktop sent no picture of the shared screen: none within 3000 ms");
}

TEST_F(PortalCaptureTest, KeptPermissionSkipsTheChooserAndARefusalEndsWithTheDesktopsAnswer) {
  ASSERT_TRUE(desktop_->share_output("HEADLESS-1"));
  const auto token_file = settings().restore_token_file;
  std::filesystem::remove(token_file);
  ASSERT_TRUE(PortalScreenCapture::start(settings()));
  struct stat token {};
  ASSERT_EQ(::stat(token_file.c_str(), &token), 0) << "no permission was kept";
  EXPECT_EQ(token.st_mode & 0777, 0600u);

  // From now on the picker would be closed without a choice; the kept permission needs none.
  ASSERT_TRUE(desktop_->cancel_chooser());
  const auto again = PortalScreenCapture::start(settings());
  ASSERT_TRUE(again) << again.error().to_string() << desktop_->logs();

  std::filesystem::remove(token_file);
  const auto refused = PortalScreenCapture::start(settings());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the desktop did not allow screen sharing");
}

// Ends the suite's compositor: the last case of the suite when the cases share one process.
TEST_F(PortalCaptureTest, ZKilledCompositorEndsTheCaptureWithAClearError) {
  ASSERT_TRUE(desktop_->share_output("HEADLESS-1"));
  auto capture = PortalScreenCapture::start(settings());
  ASSERT_TRUE(capture) << capture.error().to_string() << desktop_->logs();
  const auto monitors = (*capture)->list_monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  expect_shown_and_captured(**capture, monitors->front(), "HEADLESS-1", pattern(1920, 1080, 7));

  desktop_->kill_compositor();
  CapturedImage image;
  qx_remote_protocol::Status captured;
  const auto give_up = std::chrono::steady_clock::now() + picture_limit;
  while (captured && std::chrono::steady_clock::now() < give_up) {
    captured = (*capture)->capture(monitors->front(), image);
    if (captured) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(captured) << "capture went on after the compositor ended\n" << desktop_->logs();
  EXPECT_THAT(captured.error().to_string(), HasSubstr("screen sharing ended on the desktop"));
}

TEST(DesktopSessionTest, WaylandWinsOverItsX11CompatibilityServerAndX11IsUsedOtherwise) {
  struct Case {
    const char* session_type;
    const char* wayland_display;
    const char* display;
    DesktopSession expected;
  };
  const Case cases[] = {
      {"wayland", nullptr, ":5", DesktopSession::Wayland},
      {nullptr, "wayland-1", ":5", DesktopSession::Wayland},
      {"x11", nullptr, ":5", DesktopSession::X11},
      {"tty", "", "", DesktopSession::None},
      {nullptr, nullptr, nullptr, DesktopSession::None},
  };
  for (const Case& c : cases) {
    qx_remote_test::ScopedEnvironment environment;
    const std::pair<const char*, const char*> variables[] = {
        {"XDG_SESSION_TYPE", c.session_type}, {"WAYLAND_DISPLAY", c.wayland_display}, {"DISPLAY", c.display}};
    for (const auto& [name, value] : variables) {
      if (value != nullptr) {
        environment.set(name, value);
      } else {
        environment.unset(name);
      }
    }
    const auto shown = [](const char* value) { return value != nullptr ? value : "(unset)"; };
    EXPECT_EQ(desktop_session(), c.expected)
        << shown(c.session_type) << " " << shown(c.wayland_display) << " " << shown(c.display);
    if (c.expected == DesktopSession::None) {
      const auto none = open_screen_capture();
      ASSERT_FALSE(none);
      EXPECT_THAT(none.error().to_string(), HasSubstr("no desktop session to show"));
    }
  }
}

TEST(DesktopSessionTest, AnX11SessionCapturesFromTheXServer) {
  qx_remote_test::XvfbDisplay display("640x480x24");
  ASSERT_TRUE(display.running());
  qx_remote_test::ScopedEnvironment environment;
  environment.unset("XDG_SESSION_TYPE");
  environment.unset("WAYLAND_DISPLAY");
  environment.set("DISPLAY", display.name());
  auto capture = open_screen_capture();
  ASSERT_TRUE(capture) << capture.error().to_string();
  ASSERT_NE(dynamic_cast<X11ScreenCapture*>(capture->get()), nullptr);
  const auto monitors = (*capture)->list_monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  CapturedImage image;
  ASSERT_TRUE((*capture)->capture(monitors->front(), image));
  EXPECT_EQ(image.width, 640u);
}

}  // namespace
}  // namespace qx_remote_agent
