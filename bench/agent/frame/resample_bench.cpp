#include <benchmark/benchmark.h>

#include "agent/frame/lanczos3_resampler.hpp"
#include "bench/support/sample_images.hpp"

namespace {

using qx_remote_agent::CapturedImage;

// 2560x1440 -> 1920x1080, the bound applied to every frame of a 1440p monitor.
void BM_Lanczos3_1440p_to_1080p(benchmark::State& state) {
  const CapturedImage source = qx_remote_bench::photo_image(2560, 1440);
  qx_remote_agent::Lanczos3Resampler resampler;
  CapturedImage image;
  for (auto _ : state) {
    image.width = source.width;
    image.height = source.height;
    image.rgba.assign(source.rgba.begin(), source.rgba.end());  // reused capacity: a plain copy
    resampler.resample(image, 1920, 1080);
    benchmark::DoNotOptimize(image.rgba.data());
  }
}
BENCHMARK(BM_Lanczos3_1440p_to_1080p)->Unit(benchmark::kMillisecond);

// The copy the benchmark above includes, to subtract.
void BM_Copy_1440p(benchmark::State& state) {
  const CapturedImage source = qx_remote_bench::photo_image(2560, 1440);
  std::vector<std::uint8_t> copy(source.rgba.size());
  for (auto _ : state) {
    copy.assign(source.rgba.begin(), source.rgba.end());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_Copy_1440p)->Unit(benchmark::kMillisecond);

}  // namespace
