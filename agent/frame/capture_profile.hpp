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

}  // namespace qx_remote_agent
