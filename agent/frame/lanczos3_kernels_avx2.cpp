// Compiled with -mavx2; only called after cpu_has_avx2() said yes.
#include <immintrin.h>

#include <vector>

#include "agent/frame/lanczos3_kernels.hpp"

namespace qx_remote_agent {
namespace {

// __m256i as a plain element type for std::vector.
struct Lanes {
  __m256i value;
};

constexpr int rounding = 1 << (lanczos3_weight_bits - 1);

// Weights k and k + 1 in every 32-bit lane, the form vpmaddwd multiplies pairs of 16-bit samples with.
void weight_pairs(const std::int16_t* weights, std::uint32_t taps, std::vector<Lanes>& pairs) {
  pairs.resize(taps / 2);
  for (std::uint32_t k = 0; k < taps; k += 2) {
    pairs[k / 2].value = _mm256_set1_epi32(
        static_cast<int>(static_cast<std::uint16_t>(weights[k]) |
                         (static_cast<std::uint32_t>(static_cast<std::uint16_t>(weights[k + 1])) << 16)));
  }
}

// 32 bytes of one target row from the rows of its window, starting at byte `offset`.
void resample_row_block(const std::uint8_t* source, std::size_t row_bytes, const std::vector<Lanes>& weights,
                        std::size_t offset, std::uint8_t* target) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i sum[4];
  for (auto& s : sum) s = _mm256_set1_epi32(rounding);
  const std::uint8_t* upper = source + offset;
  for (const Lanes& pair : weights) {
    const __m256i w = pair.value;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + row_bytes));
    upper += 2 * row_bytes;
    const __m256i pairs_low = _mm256_unpacklo_epi8(a, b);
    const __m256i pairs_high = _mm256_unpackhi_epi8(a, b);
    sum[0] = _mm256_add_epi32(sum[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(pairs_low, zero), w));
    sum[1] = _mm256_add_epi32(sum[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(pairs_low, zero), w));
    sum[2] = _mm256_add_epi32(sum[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(pairs_high, zero), w));
    sum[3] = _mm256_add_epi32(sum[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(pairs_high, zero), w));
  }
  for (auto& s : sum) s = _mm256_srai_epi32(s, lanczos3_weight_bits);
  // The packs undo the unpacks lane by lane, so the bytes come back in source order.
  const __m256i low = _mm256_packs_epi32(sum[0], sum[1]);
  const __m256i high = _mm256_packs_epi32(sum[2], sum[3]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + offset), _mm256_packus_epi16(low, high));
}

// Weights k..k+3 of every target pixel as w0 w1 w0 w1 w0 w1 w0 w1 | w2 w3 w2 w3 w2 w3 w2 w3.
std::vector<Lanes> weight_quads(const ResampleTaps& taps) {
  std::vector<Lanes> quads(std::size_t{taps.target_size} * taps.taps / 4);
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  for (std::size_t i = 0; i < quads.size(); ++i) {
    const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&taps.weights[i * 4]));
    quads[i].value = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(four), spread);
  }
  return quads;
}

// Red, green, blue and alpha sums of one target pixel, as two halves to be added.
__m256i pixel_sums(const std::uint8_t* pixels, const Lanes* weights, std::uint32_t taps) {
  // Four RGBA pixels p0..p3 become r0 r1 g0 g1 b0 b1 a0 a1 | r2 r3 g2 g3 b2 b3 a2 a3, so that
  // vpmaddwd sums two taps per channel at once.
  const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  __m256i sum = _mm256_setzero_si256();
  for (std::uint32_t k = 0; k < taps; k += 4, pixels += 16, ++weights) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m256i samples = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(four, interleave));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(samples, weights->value));
  }
  return sum;
}

}  // namespace

bool cpu_has_avx2() {
  return __builtin_cpu_supports("avx2");
}

void resample_rows_avx2(const std::uint8_t* source, std::size_t row_bytes, const ResampleTaps& taps,
                        std::uint8_t* target) {
  if (row_bytes < 32) {
    resample_rows_portable(source, row_bytes, taps, target);
    return;
  }
  std::vector<Lanes> weights;
  for (std::uint32_t row = 0; row < taps.target_size; ++row) {
    const std::uint8_t* window = source + std::size_t{taps.first[row]} * row_bytes;
    weight_pairs(&taps.weights[std::size_t{row} * taps.taps], taps.taps, weights);
    std::uint8_t* out = target + std::size_t{row} * row_bytes;
    std::size_t offset = 0;
    for (; offset + 32 <= row_bytes; offset += 32)
      resample_row_block(window, row_bytes, weights, offset, out);
    // The last partial block overlaps the one before it: recomputing those bytes is harmless.
    if (offset < row_bytes) resample_row_block(window, row_bytes, weights, row_bytes - 32, out);
  }
}

void resample_pixels_avx2(const std::uint8_t* source, std::size_t rows, const ResampleTaps& taps,
                          std::uint8_t* target) {
  const std::vector<Lanes> weights = weight_quads(taps);
  const std::uint32_t quads_per_pixel = taps.taps / 4;
  const __m256i round = _mm256_set1_epi32(rounding);
  for (std::size_t row = 0; row < rows; ++row) {
    const std::uint8_t* line = source + row * taps.source_size * 4;
    std::uint8_t* out = target + row * taps.target_size * 4;
    std::uint32_t x = 0;
    // Two target pixels at a time share the final additions, shifts and packs.
    for (; x + 2 <= taps.target_size; x += 2, out += 8) {
      const __m256i first = pixel_sums(line + std::size_t{taps.first[x]} * 4,
                                       &weights[std::size_t{x} * quads_per_pixel], taps.taps);
      const __m256i second = pixel_sums(line + std::size_t{taps.first[x + 1]} * 4,
                                        &weights[std::size_t{x + 1} * quads_per_pixel], taps.taps);
      __m256i both = _mm256_add_epi32(_mm256_permute2x128_si256(first, second, 0x20),
                                      _mm256_permute2x128_si256(first, second, 0x31));
      both = _mm256_srai_epi32(_mm256_add_epi32(both, round), lanczos3_weight_bits);
      const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    }
    if (x < taps.target_size) {
      const __m256i sum = pixel_sums(line + std::size_t{taps.first[x]} * 4,
                                     &weights[std::size_t{x} * quads_per_pixel], taps.taps);
      __m128i rgba = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
      rgba = _mm_srai_epi32(_mm_add_epi32(rgba, _mm256_castsi256_si128(round)), lanczos3_weight_bits);
      rgba = _mm_packus_epi16(_mm_packs_epi32(rgba, rgba), rgba);
      const int packed = _mm_cvtsi128_si32(rgba);
      __builtin_memcpy(out, &packed, 4);
    }
  }
}

}  // namespace qx_remote_agent
