#pragma once

#include <chrono>
#include <cstdint>

namespace qx_remote_agent {

// Frame pacing, size bound and JPEG quality for the transport a session uses.
struct CaptureProfile {
  std::chrono::nanoseconds frame_interval;
  std::uint32_t max_width;
  std::uint32_t max_height;
  std::uint8_t jpeg_quality;  // 1 to 100
};

inline constexpr CaptureProfile webrtc_capture_profile{std::chrono::milliseconds(180), 1920, 1920, 90};
// The relay passes through the control plane: fewer and slightly smaller frames.
inline constexpr CaptureProfile relay_capture_profile{std::chrono::milliseconds(450), 1920, 1920, 88};

// In the screen codec a frame of a changed screen costs a few kilobytes, on either transport: up to 30
// frames a second, counted from the start of one frame to the start of the next, so that the encoder's
// own time slows the pace rather than adding to it.
inline constexpr std::chrono::nanoseconds screen_codec_frame_interval = std::chrono::milliseconds(33);
// While the picture stays the same it is captured this often: a still screen costs a few captures and
// compares a second, and a change shows within this much more than a frame interval.
inline constexpr std::chrono::nanoseconds screen_codec_still_interval = std::chrono::milliseconds(100);

}  // namespace qx_remote_agent
