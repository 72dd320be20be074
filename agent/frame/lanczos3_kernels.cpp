/*
 * Resizes 8-bit images along one axis at a time in integer arithmetic. lanczos3_taps turns a pair
 * of sizes into a table holding, for every target sample, where its source window starts and the
 * Q14 weights to apply. The two portable passes walk that table, adding weight times sample onto a
 * starting value of one half, and to_sample brings the sum back to a byte. They read a full `taps`
 * samples from each window start, so the table must keep every window inside the source.
 */
#include "agent/frame/lanczos3_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qx_remote_agent {
namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double angle = std::numbers::pi * x;
  return std::sin(angle) / angle;
}

double lanczos3(double x) {
  return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// Negative kernel lobes can push a sum below 0 or past 255 next to sharp edges, hence the clamp.
std::uint8_t to_sample(std::int32_t sum) {
  return static_cast<std::uint8_t>(std::clamp(sum >> lanczos3_weight_bits, 0, 255));
}

constexpr std::int32_t rounding = 1 << (lanczos3_weight_bits - 1);

}  // namespace

ResampleTaps lanczos3_taps(std::uint32_t source_size, std::uint32_t target_size) {
  ResampleTaps result;
  result.source_size = source_size;
  result.target_size = target_size;
  const double scale = static_cast<double>(source_size) / target_size;
  const double filter_scale = std::max(scale, 1.0);  // widen the kernel when shrinking
  const double support = 3.0 * filter_scale;

  // Window of each target sample, in source samples [begin, end).
  std::vector<std::pair<std::int64_t, std::int64_t>> windows(target_size);
  std::int64_t widest = 1;
  for (std::uint32_t i = 0; i < target_size; ++i) {
    // For 100 samples stretched to 200, sample 10 has its centre at 5.25 and a support of 3, so
    // its window is [2, 8).
    const double center = (i + 0.5) * scale;
    const auto begin = std::max<std::int64_t>(0, static_cast<std::int64_t>(center - support + 0.5));
    const auto end = std::min<std::int64_t>(source_size, static_cast<std::int64_t>(center + support + 0.5));
    windows[i] = {begin, std::max(end, begin + 1)};
    widest = std::max(widest, windows[i].second - windows[i].first);
  }
  // Round up to a multiple of four for the vector kernels: 6 becomes 8. A source of only 6 samples
  // keeps 6 taps, and the portable passes then do the work.
  const std::int64_t padded = (widest + 3) / 4 * 4;
  result.taps = static_cast<std::uint32_t>(padded <= source_size ? padded : source_size);
  result.first.resize(target_size);
  result.weights.assign(std::size_t{target_size} * result.taps, 0);

  std::vector<double> exact;
  for (std::uint32_t i = 0; i < target_size; ++i) {
    const double center = (i + 0.5) * scale;
    const auto [begin, end] = windows[i];
    // Slide the padded window left where it would run past the last source sample.
    const std::int64_t first = std::min<std::int64_t>(begin, source_size - result.taps);
    // In the 100 to 200 case the last window [97, 100) starts at 92 instead, and its weights land
    // in slots 5 to 7 behind five zeros.
    result.first[i] = static_cast<std::uint32_t>(first);

    exact.assign(end - begin, 0.0);
    double total = 0.0;
    for (std::int64_t s = begin; s < end; ++s) {
      exact[s - begin] = lanczos3((s - center + 0.5) / filter_scale);
      total += exact[s - begin];
    }
    std::int16_t* weights = &result.weights[std::size_t{i} * result.taps];
    std::int32_t quantised_total = 0;
    std::int64_t heaviest = begin;
    for (std::int64_t s = begin; s < end; ++s) {
      // Dividing by the total makes up for the part of the kernel cut off at the image borders;
      // should the total be zero, the first sample takes the full weight.
      const double normalised = total != 0.0 ? exact[s - begin] / total : (s == begin ? 1.0 : 0.0);
      const auto weight = static_cast<std::int16_t>(std::lround(normalised * (1 << lanczos3_weight_bits)));
      weights[s - first] = weight;
      quantised_total += weight;
      if (weight > weights[heaviest - first]) heaviest = s;
    }
    // Rounding must not change the brightness of flat areas: the weights sum to exactly one.
    weights[heaviest - first] =
        static_cast<std::int16_t>(weights[heaviest - first] + (1 << lanczos3_weight_bits) - quantised_total);
  }
  return result;
}

// Sums are kept for a whole row, so each source line is read front to back once per tap. `target`
// must not overlap `source`, whose lines later rows still read.
void resample_rows_portable(const std::uint8_t* source, std::size_t row_bytes, const ResampleTaps& taps,
                            std::uint8_t* target) {
  std::vector<std::int32_t> sums(row_bytes);
  for (std::uint32_t row = 0; row < taps.target_size; ++row) {
    const std::int16_t* weights = &taps.weights[std::size_t{row} * taps.taps];
    std::fill(sums.begin(), sums.end(), rounding);
    for (std::uint32_t k = 0; k < taps.taps; ++k) {
      const std::uint8_t* line = source + (std::size_t{taps.first[row]} + k) * row_bytes;
      for (std::size_t i = 0; i < row_bytes; ++i) sums[i] += weights[k] * line[i];
    }
    std::uint8_t* out = target + std::size_t{row} * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) out[i] = to_sample(sums[i]);
  }
}

void resample_pixels_portable(const std::uint8_t* source, std::size_t rows, const ResampleTaps& taps,
                              std::uint8_t* target) {
  for (std::size_t row = 0; row < rows; ++row) {
    const std::uint8_t* line = source + row * taps.source_size * 4;
    std::uint8_t* out = target + row * taps.target_size * 4;
    for (std::uint32_t x = 0; x < taps.target_size; ++x, out += 4) {
      const std::int16_t* weights = &taps.weights[std::size_t{x} * taps.taps];
      const std::uint8_t* pixel = line + std::size_t{taps.first[x]} * 4;
      std::int32_t sums[4] = {rounding, rounding, rounding, rounding};
      for (std::uint32_t k = 0; k < taps.taps; ++k, pixel += 4) {
        for (int channel = 0; channel < 4; ++channel) sums[channel] += weights[k] * pixel[channel];
      }
      for (int channel = 0; channel < 4; ++channel) out[channel] = to_sample(sums[channel]);
    }
  }
}

}  // namespace qx_remote_agent
