#pragma once

#include <cstdint>
#include <string_view>

#include "agent/capture/captured_image.hpp"

namespace qx_remote_bench {

// Synthetic 1920 x 1080 screens over time, standing for 30 frames a second of:
enum class ScreenSequence {
  Text,          // typing into a terminal page, scrolling line by line, a page-down, typing again
  MovingWindow,  // a text window dragged 8 px right and 3 px down a frame over a photo-like wallpaper
  PhotoPan,      // a noisy photo panned 4 px right and 3 px down a frame
  Idle,          // a desktop whose only change is a blinking cursor
};

inline constexpr std::uint32_t sequence_width = 1920, sequence_height = 1080;

std::string_view sequence_name(ScreenSequence sequence);

// Draws frame `index` of `sequence` into `image` (resized to the sequence's size). Frames are the
// same from run to run.
class SequenceFrames {
 public:
  explicit SequenceFrames(ScreenSequence sequence);
  void draw(std::uint32_t index, qx_remote_agent::CapturedImage& image) const;

 private:
  ScreenSequence sequence_;
  qx_remote_agent::CapturedImage backdrop_;  // wallpaper, large photo or desktop, by sequence
};

}  // namespace qx_remote_bench
