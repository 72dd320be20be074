#include "agent/frame/av1_screen_encoder.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/text_screen.hpp"

namespace qx_remote_agent {
namespace {

using qx_remote_test::text_screen;

TEST(Av1ScreenEncoder, KeyFrameOnlyFirstWhenAskedAndAtANewSize) {
  // New content of every kind, a whole new page included, never brings a key frame by itself.
  const struct {
    CapturedImage image;
    bool asked;
    bool key;
    std::string what;
  } steps[] = {
      {text_screen(320, 180, 0), false, true, "first picture"},
      {text_screen(320, 180, 0, 40), false, false, "same size, a few cells changed"},
      {text_screen(320, 180, 1), false, false, "scrolled by a line"},
      {text_screen(320, 180, 500), false, false, "a completely new page"},
      {text_screen(320, 180, 500), true, true, "asked for"},
      {text_screen(320, 180, 501), false, false, "after the asked one"},
      {text_screen(321, 180, 501), false, true, "one column wider"},
      {text_screen(321, 181, 501), false, true, "one row taller"},
      {text_screen(321, 181, 502), false, false, "the new size again"},
  };
  Av1ScreenEncoder encoder;
  for (const auto& step : steps) {
    const auto encoded = encoder.encode(step.image, step.asked);
    ASSERT_TRUE(encoded) << step.what << ": " << encoded.error().to_string();
    EXPECT_FALSE(encoded->empty()) << step.what;
    EXPECT_EQ(encoder.last_was_key_frame(), step.key) << step.what;
  }
}

TEST(Av1ScreenEncoder, RefusesAPictureWhoseLengthDoesNotMatchAndKeepsItsStream) {
  Av1ScreenEncoder encoder;
  ASSERT_TRUE(encoder.encode(text_screen(64, 48, 0), false));
  for (CapturedImage broken : {CapturedImage{64, 48, std::vector<std::uint8_t>(64 * 48 * 4 - 1)},
                               CapturedImage{0, 48, {}}, CapturedImage{64, 0, {}}}) {
    const auto encoded = encoder.encode(broken, false);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().message(), "screen picture AV1 encoding failed");
  }
  // A refused picture leaves the stream as it was: the next picture of the old size is an inter frame.
  ASSERT_TRUE(encoder.encode(text_screen(64, 48, 1), false));
  EXPECT_FALSE(encoder.last_was_key_frame());
}

}  // namespace
}  // namespace qx_remote_agent
