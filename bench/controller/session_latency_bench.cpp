// Capture to `RemoteFrame`: one whole controller session at 1080p against a target end paced like
// the agent, over WebRTC on a private network namespace and over the relay of our control plane
// (the executable on loopback). Reports the median and 95th percentile of the time from the start
// of each frame's capture on the target to the window's receipt of its event. Needs root.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <fstream>

#include "bench/support/prepared_screen.hpp"
#include "bench/support/sample_images.hpp"
#include "controller/desktop/worker/controller_session.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/scripted_target.hpp"

namespace {

namespace api = qx_remote_client_core::api;
namespace desktop = qx_remote_controller::desktop;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The number of frame events awaited before a run is cancelled. With one iteration it is also the
// most samples that the percentiles can rest on.
constexpr std::size_t frames_per_run = 40;

// Two paired devices on our control plane.
struct Deployment {
  // Each step needs the one before it, so the constructor stops at the first failure and leaves
  // its reason in `failure`. `client` may then still be empty, which is why callers must look at
  // `failure` before using the other members.
  Deployment() {
    // This comes before the control plane is started, since a child process inherits the network
    // namespace of its parent.
    failure = qx_remote_test::enter_private_network();
    if (!failure.empty()) return;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the control plane is given its path.
    std::ofstream(secret_dir.path() / "turn.secret") << "bench-secret";
    control_plane.emplace(qx_remote_test::ControlPlaneProcess::Options{
        {"--turn-url", "turn:198.18.0.2:3478?transport=tcp", "--turn-secret-file",
         (secret_dir.path() / "turn.secret").string()},
        {}});
    failure = control_plane->failure();
    if (!failure.empty()) return;
    client.emplace(qx_remote_test::client_for({control_plane->origin()}, 15s));
    controller = qx_remote_test::register_new_device(*client, "Helpdesk");
    target = qx_remote_test::register_new_device(*client, "Kitchen PC");
    auto code = qx_remote_test::run_awaitable(api::create_pairing_code(*client, target));
    // `code->code` is read only when a code was created, because `||` stops at the first true
    // operand.
    if (!code || !qx_remote_test::run_awaitable(api::claim_pairing_code(*client, controller, code->code)))
      failure = "pairing failed";
  }

  // Declared before `control_plane` and so destroyed after it: the secret file's directory
  // outlives the process that was given its path.
  qx_remote_test::TemporaryDirectory secret_dir;
  std::string failure;
  std::optional<qx_remote_test::ControlPlaneProcess> control_plane;
  std::optional<api::ApiClient> client;
  qx_remote_client_core::store::DeviceRecord controller;
  qx_remote_client_core::store::DeviceRecord target;
};

// The first call builds the deployment and later calls share it, so the devices are registered and
// paired once. A set-up failure is kept too and makes each benchmark skip with the same text.
Deployment& deployment() {
  static Deployment instance;
  return instance;
}

// Sorts its own copy and picks the element at `fraction * size`, rounded down and held to the last
// index. With 40 values, 0.5 gives index 20 and 0.95 gives index 38; 1.0 would give 40 and is held
// to 39. Needs at least one value.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

// Plays both ends: the controller session runs on the pool, while this thread acts for the target
// and then receives the window's events. `relay` makes the target refuse WebRTC, and `photo` picks
// the picture.
void BM_CaptureToRemoteFrame(benchmark::State& state, bool relay, bool photo) {
  auto& deployed = deployment();
  if (!deployed.failure.empty()) return state.SkipWithError(deployed.failure.c_str());
  const auto image =
      photo ? qx_remote_bench::photo_image(1920, 1080) : qx_remote_bench::desktop_image(1920, 1080);

  std::vector<double> latencies_ms;
  // One runtime for every session, as the network worker keeps one for the process.
  static boost::asio::thread_pool runtime;
  for (auto _ : state) {
    auto [command_sender, commands] = desktop::make_unbounded_channel<desktop::Command>();
    auto [event_sender, events] = desktop::make_unbounded_channel<desktop::Event>();
    std::atomic<bool> cancel{false};
    // On a strand, as the network worker runs it.
    auto session = boost::asio::co_spawn(
        boost::asio::make_strand(runtime),
        desktop::connect_and_stream(*deployed.client, deployed.controller, *deployed.target.device_id, false,
                                    commands, event_sender, cancel),
        boost::asio::use_future);

    // The session is already running, so its request can show up while this waits; accepting needs
    // the session id from that request.
    qx_remote_test::ScriptedTarget target(*deployed.client, deployed.target);
    const auto pending = target.wait_for_pending(1);
    if (pending.empty()) return state.SkipWithError("no session request");
    target.accept_and_serve(pending.back().session_id,
                            {.refuse_webrtc = relay, .screen = [&] {
                               // The lambda holds `image` by reference, which is why the picture
                               // is made outside the loop and outlives each target.
                               return std::make_unique<qx_remote_bench::PreparedScreen>(image);
                             }});
    std::vector<Clock::time_point> arrivals;
    while (arrivals.size() < frames_per_run) {
      // The 30 seconds bound the wait for a single event, not the whole run. Events other than
      // frames and errors are passed over and start a new wait.
      auto next = events.receive_for(30s);
      if (!next) return state.SkipWithError("no frame");
      if (std::holds_alternative<desktop::event::RemoteFrame>(*next)) arrivals.push_back(Clock::now());
      if (auto* error = std::get_if<desktop::event::ErrorText>(&*next))
        return state.SkipWithError(error->text.c_str());
    }
    // The order matters: cancelling lets the session end, `get()` waits for that, and the target
    // is joined before its start times are read.
    cancel = true;
    (void)session.get();
    target.join();
    const auto started = target.snapshot().frames_started;
    // The n-th arrival is paired with the n-th started frame, which is right only while frames
    // arrive in order and none is dropped. The target may have started more than were awaited:
    // with 43 starts and 40 arrivals, the last three starts are ignored.
    for (std::size_t index = 0; index < arrivals.size() && index < started.size(); ++index) {
      latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(arrivals[index] - started[index]).count());
    }
  }
  state.counters["median_ms"] = percentile(latencies_ms, 0.5);
  state.counters["p95_ms"] = percentile(latencies_ms, 0.95);
  state.counters["frames"] = static_cast<double>(latencies_ms.size());
}
// The two flags are `relay` and `photo`. One iteration is a whole session, so the time the library
// prints includes connecting and closing; the latencies are in the counters.
BENCHMARK_CAPTURE(BM_CaptureToRemoteFrame, webrtc_desktop_1080p, false, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureToRemoteFrame, webrtc_photo_1080p, false, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureToRemoteFrame, relay_desktop_1080p, true, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureToRemoteFrame, relay_photo_1080p, true, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
