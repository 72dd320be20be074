#include "agent/frame/lanczos3_resampler.hpp"

#include <utility>

namespace qx_remote_agent {

const ResampleTaps& Lanczos3Resampler::taps_for(ResampleTaps& cached, std::uint32_t source,
                                                std::uint32_t target) {
  if (cached.source_size != source || cached.target_size != target) cached = lanczos3_taps(source, target);
  return cached;
}

void Lanczos3Resampler::resample_rows(const std::uint8_t* source, std::size_t row_bytes,
                                      const ResampleTaps& taps, std::uint8_t* target) const {
  if (use_avx2_ && taps.fits_vector_kernels())
    resample_rows_avx2(source, row_bytes, taps, target);
  else
    resample_rows_portable(source, row_bytes, taps, target);
}

void Lanczos3Resampler::resample_pixels(const std::uint8_t* source, std::size_t rows,
                                        const ResampleTaps& taps, std::uint8_t* target) const {
  if (use_avx2_ && taps.fits_vector_kernels())
    resample_pixels_avx2(source, rows, taps, target);
  else
    resample_pixels_portable(source, rows, taps, target);
}

void Lanczos3Resampler::resample(CapturedImage& image, std::uint32_t width, std::uint32_t height) {
  if (width == image.width && height == image.height) return;
  const std::size_t source_row_bytes = std::size_t{image.width} * 4;
  spare_.width = width;
  spare_.height = height;
  // The two buffers swap roles on every call: each must be able to hold the next capture too,
  // or the capture after this one reallocates its buffer (and touches fresh pages) every frame.
  spare_.rgba.reserve(image.rgba.size());
  spare_.rgba.resize(std::size_t{width} * height * 4);

  // Rows first: when shrinking, the horizontal pass then has fewer rows to go through.
  const std::uint8_t* rows_done = image.rgba.data();
  if (height != image.height) {
    const ResampleTaps& taps = taps_for(vertical_, image.height, height);
    std::uint8_t* target = spare_.rgba.data();
    if (width != image.width) {
      between_passes_.resize(source_row_bytes * height);
      target = between_passes_.data();
    }
    resample_rows(image.rgba.data(), source_row_bytes, taps, target);
    rows_done = target;
  }
  if (width != image.width)
    resample_pixels(rows_done, height, taps_for(horizontal_, image.width, width), spare_.rgba.data());
  std::swap(image, spare_);
}

}  // namespace qx_remote_agent
