#pragma once

// Fixed-point building blocks of the Lanczos3 resampler, shared by its portable and AVX2 forms.
// Both forms compute exactly the same integer sums, so their results are identical.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx_remote_agent {

inline constexpr int lanczos3_weight_bits = 14;  // weights are Q14: a row of weights sums to 16384

// For every target sample: the first source sample and `taps` weights (zero-padded).
struct ResampleTaps {
  std::uint32_t source_size = 0;
  std::uint32_t target_size = 0;
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::int16_t> weights;  // target_size * taps
  // The AVX2 kernels read whole groups of four samples: true when `taps` is a multiple of four
  // that the source can supply.
  bool fits_vector_kernels() const { return taps % 4 == 0 && taps <= source_size; }
};

ResampleTaps lanczos3_taps(std::uint32_t source_size, std::uint32_t target_size);

// Vertical pass: each target row of `row_bytes` bytes is a weighted sum of source rows.
void resample_rows_portable(const std::uint8_t* source, std::size_t row_bytes, const ResampleTaps& taps,
                            std::uint8_t* target);
// Horizontal pass over `rows` RGBA rows: each target pixel is a weighted sum of source pixels.
void resample_pixels_portable(const std::uint8_t* source, std::size_t rows, const ResampleTaps& taps,
                              std::uint8_t* target);

bool cpu_has_avx2();
void resample_rows_avx2(const std::uint8_t* source, std::size_t row_bytes, const ResampleTaps& taps,
                        std::uint8_t* target);
void resample_pixels_avx2(const std::uint8_t* source, std::size_t rows, const ResampleTaps& taps,
                          std::uint8_t* target);

}  // namespace qx_remote_agent
