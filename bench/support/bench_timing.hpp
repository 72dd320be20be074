#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>

namespace qx_remote_bench {

inline double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Fastest of `repetitions` runs of `operation`, in CPU milliseconds: the raw library cost that a
// composite step is compared with, measured in the same process and run. The fastest run is the
// one least disturbed by other work on the machine.
template <typename Operation>
double fastest_ms(Operation&& operation, int repetitions = 15) {
  operation();  // warm: buffers allocated, pages touched
  double best = 1e300;
  for (int i = 0; i < repetitions; ++i) {
    const double start = thread_cpu_ms();
    operation();
    best = std::min(best, thread_cpu_ms() - start);
  }
  return best;
}

inline long minor_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Runs the benchmark loop over `step`, then reports its mean and fastest CPU time per iteration
// next to the baseline, and the fresh pages touched per iteration (0 when buffers are reused). The
// baseline is a sum of fastest runs, so the ratio compares it with the fastest step: one statistic
// on both sides.
template <typename Step>
void run_against_baseline(benchmark::State& state, double baseline_ms, Step&& step) {
  // The first two frames of a session allocate and first touch its buffers (they swap roles
  // when a frame is resampled).
  step();
  step();
  double spent_ms = 0;
  double fastest = 1e300;
  const long faults_before = minor_page_faults();
  for (auto _ : state) {
    const double start = thread_cpu_ms();
    step();
    const double took = thread_cpu_ms() - start;
    spent_ms += took;
    fastest = std::min(fastest, took);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = baseline_ms;
  state.counters["ms_per_frame"] = spent_ms / iterations;
  state.counters["fastest_ms"] = fastest;
  state.counters["ratio"] = fastest / baseline_ms;
  state.counters["fresh_pages"] = static_cast<double>(minor_page_faults() - faults_before) / iterations;
}

}  // namespace qx_remote_bench
