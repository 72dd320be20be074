// The dashboard takes a snapshot on every frame and the session loop polls the stop flag on every
// iteration: both must stay in the nanosecond range.
#include <benchmark/benchmark.h>

#include "client_core/session_status/visible_session_status.hpp"

namespace {

using qx_remote_client_core::session_status::VisibleSessionStatus;

void BM_Snapshot(benchmark::State& state) {
  VisibleSessionStatus status;
  status.activate("0f3c2a9e-51b4-4c07-9d0e-6f7a8b9c0d1e", false);
  for (auto _ : state) benchmark::DoNotOptimize(status.snapshot());
}
BENCHMARK(BM_Snapshot);

void BM_StopRequested(benchmark::State& state) {
  VisibleSessionStatus status;
  for (auto _ : state) benchmark::DoNotOptimize(status.stop_requested());
}
BENCHMARK(BM_StopRequested);

}  // namespace
