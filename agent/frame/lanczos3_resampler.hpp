#pragma once

#include <cstdint>
#include <vector>

#include "agent/capture/captured_image.hpp"
#include "agent/frame/lanczos3_kernels.hpp"

namespace qx_remote_agent {

// Separable Lanczos3 resampling of RGBA images with precomputed fixed-point weights, vectorised
// with AVX2 where the processor has it. Keeps its weight tables and buffers between calls, so a
// session that resamples every frame allocates nothing after the first one.
class Lanczos3Resampler {
 public:
  // Replaces `image` (which must hold width * height * 4 bytes) by its resampled form.
  // Both target dimensions must be at least 1.
  void resample(CapturedImage& image, std::uint32_t width, std::uint32_t height);

 private:
  const ResampleTaps& taps_for(ResampleTaps& cached, std::uint32_t source, std::uint32_t target);
  void resample_rows(const std::uint8_t* source, std::size_t row_bytes, const ResampleTaps& taps,
                     std::uint8_t* target) const;
  void resample_pixels(const std::uint8_t* source, std::size_t rows, const ResampleTaps& taps,
                       std::uint8_t* target) const;

  bool use_avx2_ = cpu_has_avx2();
  ResampleTaps vertical_;
  ResampleTaps horizontal_;
  std::vector<std::uint8_t> between_passes_;
  CapturedImage spare_;
};

}  // namespace qx_remote_agent
