#include "agent/frame/frame_change_gate.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qx_remote_agent {
namespace {

using namespace std::chrono_literals;
using Clock = FrameChangeGate::Clock;

CapturedImage grey(std::uint32_t width, std::uint32_t height) {
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80)};
}

// After a first picture is sent at t0, what a second picture (and what happened before it) decides.
TEST(FrameChangeGate, SendsWhatTheViewerHasNotSeenAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void(CapturedImage&, FrameChangeGate&)> change;
    std::uint16_t monitor;
    Clock::duration after;
    bool sent;
  };
  const Case cases[] = {
      {"the same picture", [](CapturedImage&, FrameChangeGate&) {}, 0, 1900ms, false},
      {"one byte of the last pixel differs",
       [](CapturedImage& image, FrameChangeGate&) { image.rgba.back() ^= 1; }, 0, 10ms, true},
      {"another monitor", [](CapturedImage&, FrameChangeGate&) {}, 1, 10ms, true},
      {"another size, the same bytes",
       [](CapturedImage& image, FrameChangeGate&) { std::swap(image.width, image.height); }, 0, 10ms, true},
      {"a renewal was asked for", [](CapturedImage&, FrameChangeGate& gate) { gate.refresh_next(); }, 0, 10ms,
       true},
      {"the refresh is due", [](CapturedImage&, FrameChangeGate&) {}, 0, 2s, true},
  };
  const Clock::time_point t0{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameChangeGate gate(2s);
    CapturedImage image = grey(64, 32);
    ASSERT_TRUE(gate.admit(image, 0, t0)) << "the first picture always goes out";
    c.change(image, gate);
    EXPECT_EQ(gate.admit(image, c.monitor, t0 + c.after), c.sent);
  }
}

// The picture compared with is the last one sent, not the last one captured; a renewal is used
// once; and with no refresh interval every picture goes out.
TEST(FrameChangeGate, ComparesWithTheLastPictureSent) {
  FrameChangeGate gate(2s);
  const Clock::time_point t0{};
  CapturedImage image = grey(8, 8);
  ASSERT_TRUE(gate.admit(image, 0, t0));
  image.rgba[0] = 1;
  ASSERT_TRUE(gate.admit(image, 0, t0 + 100ms));
  EXPECT_FALSE(gate.admit(image, 0, t0 + 200ms)) << "the changed picture became the one compared with";
  image.rgba[0] = 0x80;
  EXPECT_TRUE(gate.admit(image, 0, t0 + 300ms)) << "back to the first picture is a change too";

  gate.refresh_next();
  EXPECT_TRUE(gate.admit(image, 0, t0 + 400ms));
  EXPECT_FALSE(gate.admit(image, 0, t0 + 500ms));

  FrameChangeGate every(FrameChangeGate::every_picture);
  EXPECT_TRUE(every.admit(image, 0, t0));
  EXPECT_TRUE(every.admit(image, 0, t0));
}

}  // namespace
}  // namespace qx_remote_agent
