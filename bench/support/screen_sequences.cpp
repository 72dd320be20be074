/*
 * Produces numbered frames of four synthetic screen recordings. The constructor renders the costly
 * backdrop once, and drawing then copies or crops it and adds whatever moves. A frame depends only
 * on the sequence and its index, so frames can be drawn in any order and into a reused image.
 */
#include "bench/support/screen_sequences.hpp"

#include <algorithm>
#include <cstring>

#include "bench/support/sample_images.hpp"
#include "tests/support/text_screen.hpp"

namespace qx_remote_bench {

using qx_remote_agent::CapturedImage;

namespace {

// Whole cells only: 1080 / 16 gives 67 rows, with 8 px left over, and 1920 / 8 gives 240 columns.
constexpr std::uint32_t text_rows = sequence_height / 16, text_columns = sequence_width / 8;
// Text: 30 frames of typing (a key every second frame), 18 of scrolling, a page-down, typing again.
constexpr std::uint32_t typing_frames = 30, scroll_frames = 18;

// Copies the `width` x `height` rectangle at (x, y) of `from` into `to`, which is that size.
void crop(const CapturedImage& from, std::uint32_t x, std::uint32_t y, CapturedImage& to) {
  // Copies row by row because the two images have different row lengths. The rectangle must lie
  // inside the source, as nothing is clipped here.
  for (std::uint32_t row = 0; row < to.height; ++row)
    std::memcpy(&to.rgba[std::size_t{row} * to.width * 4],
                &from.rgba[(std::size_t{y + row} * from.width + x) * 4], std::size_t{to.width} * 4);
}

// Sets all four bytes of a pixel, alpha included, to the grey value. Width and height are clipped,
// but x must lie inside the image or the subtraction wraps.
void fill(CapturedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
          std::uint8_t grey) {
  for (std::uint32_t row = y; row < std::min(y + height, image.height); ++row)
    std::memset(&image.rgba[(std::size_t{row} * image.width + x) * 4], grey,
                std::size_t{std::min(width, image.width - x)} * 4);
}

// Frames 0 to 29 raise the last argument from 15840 to 15854, one step every two frames. Frames 30
// to 47 pass offsets 1 to 18, and from frame 48 the offset jumps by a full 67 rows to 85 while
// typing resumes.
void draw_text_frame(std::uint32_t index, CapturedImage& image) {
  const std::size_t page = std::size_t{text_rows} * text_columns;
  if (index < typing_frames) {
    image = qx_remote_test::text_screen(sequence_width, sequence_height, 0, page - text_columns + index / 2);
  } else if (index < typing_frames + scroll_frames) {
    image = qx_remote_test::text_screen(sequence_width, sequence_height, index - typing_frames + 1);
  } else {
    const std::uint32_t typed = index - typing_frames - scroll_frames;
    image = qx_remote_test::text_screen(sequence_width, sequence_height, scroll_frames + text_rows,
                                        page - text_columns + typed / 2);
  }
}

}  // namespace

std::string_view sequence_name(ScreenSequence sequence) {
  switch (sequence) {
    case ScreenSequence::Text:
      return "text";
    case ScreenSequence::MovingWindow:
      return "moving_window";
    case ScreenSequence::PhotoPan:
      return "photo_pan";
    case ScreenSequence::Idle:
      return "idle";
  }
  return "";
}

SequenceFrames::SequenceFrames(ScreenSequence sequence) : sequence_(sequence) {
  switch (sequence) {
    case ScreenSequence::Text:
      break;
    case ScreenSequence::MovingWindow:
      backdrop_ = photo_image(sequence_width, sequence_height);
      break;
    case ScreenSequence::PhotoPan:
      // Larger than the screen so the crop has room to move: the furthest offset is (596, 447),
      // which ends at 2516 x 1527.
      backdrop_ = photo_image(2560, 1600);
      break;
    case ScreenSequence::Idle:
      backdrop_ = desktop_image(sequence_width, sequence_height);
      break;
  }
}

void SequenceFrames::draw(std::uint32_t index, CapturedImage& image) const {
  image.width = sequence_width;
  image.height = sequence_height;
  image.rgba.resize(std::size_t{sequence_width} * sequence_height * 4);
  switch (sequence_) {
    case ScreenSequence::Text:
      draw_text_frame(index, image);
      break;
    case ScreenSequence::MovingWindow: {
      // Restoring the whole backdrop removes the window drawn in a previous frame.
      image.rgba = backdrop_.rgba;
      // The path restarts every 100 frames. At step 99 the window sits at (992, 397) and ends at
      // (1796, 979), still fully on screen.
      const std::uint32_t x = 200 + 8 * (index % 100), y = 100 + 3 * (index % 100);
      fill(image, x, y, 804, 24, 0x3c);  // title bar
      qx_remote_test::draw_text(image, x, y + 24, 804, 558, 0);
      break;
    }
    case ScreenSequence::PhotoPan:
      crop(backdrop_, 4 * (index % 150), 3 * (index % 150), image);
      break;
    case ScreenSequence::Idle:
      image.rgba = backdrop_.rgba;
      // Frames 0 to 14 show the cursor, 15 to 29 leave the plain backdrop, and frame 30 shows it
      // again.
      if (index / 15 % 2 == 0) fill(image, 400, 300, 8, 16, 0x20);  // the cursor, on for half a second
      break;
  }
}

}  // namespace qx_remote_bench
