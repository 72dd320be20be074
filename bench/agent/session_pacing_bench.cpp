// Frame pacing of the target's session runner on the data channel and on the relay, the latency of
// remote input from the controller to an X client, and the cost of an idle target supervisor. Each
// measurement runs for --pacing_seconds (60 by default) against our control plane (the executable) inside a
// private network namespace (root), with the controller end of the tests.
//
// Pacing: the runner arms a fresh timer of the frame interval after each step, so one step lasts
// the interval plus the frame's production and sending. The frame's production
// (encrypted_frame_message) is timed on its own in the same run; what remains of a step beyond the
// interval and the production is the runner's own overhead (waiting, choosing, sending).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/capture/capture_x11.hpp"
#include "agent/frame/frame_producer.hpp"
#include "agent/input/open_input_injector.hpp"
#include "agent/run_visible_session.hpp"
#include "agent/supervisor.hpp"
#include "client_core/store/device_store.hpp"
#include "client_core/transport/relay_message.hpp"
#include "protocol/ephemeral_secret.hpp"
#include "protocol/hashing.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/controller_end.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/recorded_streams.hpp"
#include "tests/support/run_coroutine.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/secret_service_session.hpp"
#include "tests/support/x11_input_recorder.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using qx_remote_agent::CaptureProfile;

std::chrono::seconds pacing_duration{60};

constexpr const char* turn_url = "turn:198.18.0.2:3478?transport=tcp";

// The median time of encrypted_frame_message for the synthetic pattern with this profile.
double production_seconds(const CaptureProfile& profile) {
  auto secret = qx_remote_protocol::EphemeralSecret::generate();
  auto session = qx_remote_protocol::SessionUuid::parse("6f1c2b9e-3f4a-4d5b-9c8d-7e6f5a4b3c2d");
  auto ciphers = std::move(secret).derive_session_ciphers(
      qx_remote_protocol::EphemeralSecret::generate().public_bytes(), *session);
  qx_remote_agent::FrameProducer producer(std::make_unique<qx_remote_agent::X11ScreenCapture>());
  std::vector<double> samples;
  std::uint16_t monitor = 0;
  for (std::uint64_t seq = 1; seq <= 200; ++seq) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(producer.encrypted_frame_message(ciphers->frame, seq, true, monitor, profile));
    samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::ranges::sort(samples);
  return samples[samples.size() / 2];
}

struct ControlPlaneWithSession {
  qx_remote_test::TemporaryDirectory turn_dir;
  std::optional<qx_remote_test::ControlPlaneProcess> control_plane;
  std::optional<qx_remote_client_core::api::ApiClient> api;
  std::optional<qx_remote_test::AcceptedSession> session;

  std::string start() {
    std::ofstream(turn_dir.path() / "turn.secret") << qx_remote_protocol::random_nonce();
    control_plane.emplace(qx_remote_test::ControlPlaneProcess::Options{
        {"--turn-url", turn_url, "--turn-secret-file", (turn_dir.path() / "turn.secret").string()}, {}});
    if (!control_plane->failure().empty()) return control_plane->failure();
    api.emplace(qx_remote_test::client_for({control_plane->origin()}, std::chrono::seconds(15)));
    auto accepted = qx_remote_test::run_awaitable(qx_remote_test::accept_new_session(*api));
    if (!accepted) return accepted.error().to_string();
    session.emplace(std::move(*accepted));
    return {};
  }

  // The target's side of the session: the real runner until either side stops it.
  asio::awaitable<qx_remote_protocol::Status> run_target(
      bool input_granted, bool synthetic_capture,
      std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status) {
    qx_remote_agent::SessionInput input{.granted = input_granted, .injector = nullptr};
    if (input_granted && !synthetic_capture) {
      auto injector = qx_remote_agent::open_input_injector();
      if (injector) input.injector = std::move(*injector);
    }
    co_return (co_await qx_remote_agent::run_visible_session(*api, session->target, session->accepted,
                                                             std::move(input), synthetic_capture,
                                                             std::move(status)))
        .status;
  }

  // The session's controller end, on the data channel or on the relay.
  asio::awaitable<qx_remote_protocol::Result<std::unique_ptr<qx_remote_test::ControllerEnd>>> open_controller(
      bool webrtc) {
    auto end = co_await qx_remote_test::ControllerEnd::open(*api, session->controller_ticket,
                                                            session->accepted.session_id);
    if (!end) co_return std::unexpected(std::move(end.error()));
    const qx_remote_client_core::transport::IceServer turn{
        session->accepted.turn.urls, session->accepted.turn.username, session->accepted.turn.credential};
    qx_remote_protocol::Status chosen;
    if (webrtc) {
      chosen = co_await (*end)->negotiate(turn);
    } else {
      chosen = co_await (*end)->fall_back_to_relay("bench");
    }
    if (!chosen || (*end)->on_webrtc() != webrtc)
      co_return qx_remote_protocol::fail("the transport was not chosen");
    co_return std::move(*end);
  }
};

// Frames per second the controller receives over the pacing duration, after the first frame.
void pacing(benchmark::State& state, bool webrtc) {
  const std::string network = qx_remote_test::enter_private_network();
  if (!network.empty()) return state.SkipWithError(network.c_str());
  const CaptureProfile& profile =
      webrtc ? qx_remote_agent::webrtc_capture_profile : qx_remote_agent::relay_capture_profile;
  const double production = production_seconds(profile);

  for (auto _ : state) {
    ControlPlaneWithSession fixture;
    if (const auto failure = fixture.start(); !failure.empty()) return state.SkipWithError(failure.c_str());
    qx_remote_test::RecordedStreams quiet;  // the runner's lines are not part of the report
    auto status = std::make_shared<qx_remote_client_core::session_status::VisibleSessionStatus>();
    std::uint64_t frames = 0;
    double measured = 0;
    std::string failure;
    auto target = [&] {
      return fixture.run_target(/*input_granted=*/false, /*synthetic_capture=*/true, status);
    };
    auto controller = [&]() -> asio::awaitable<void> {
      auto end = co_await fixture.open_controller(webrtc);
      if (!end) {
        failure = end.error().to_string();
        co_return;
      }
      if (auto first = co_await (*end)->next_frame(); !first) {
        failure = first.error().to_string();
        co_return;
      }
      const auto start = Clock::now();
      while (Clock::now() - start < pacing_duration) {
        if (auto frame = co_await (*end)->next_frame(); !frame) {
          failure = frame.error().to_string();
          co_return;
        }
        ++frames;
      }
      measured = std::chrono::duration<double>(Clock::now() - start).count();
      status->request_stop();
      for (;;) {
        auto message = co_await (*end)->next_socket_message();
        if (!message) break;
      }
    };
    asio::io_context context;
    const auto outcome = qx_remote_test::run_coroutine(context, target() && controller());
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    if (!outcome) return state.SkipWithError(outcome.error().to_string().c_str());
    state.SetIterationTime(measured);

    const double interval = std::chrono::duration<double>(profile.frame_interval).count();
    const double per_second = frames / measured;
    const double step = measured / frames;
    const double overhead = step - interval - production;
    state.counters["frames_per_second"] = per_second;
    state.counters["ceiling_per_second"] = 1.0 / interval;
    state.counters["step_ms"] = step * 1000;
    state.counters["production_ms"] = production * 1000;
    state.counters["overhead_ms"] = overhead * 1000;
    state.counters["overhead_percent_of_step"] = 100.0 * overhead / step;
  }
}

// Remote input: the time from the controller's sending of a pointer move to the X client's handling
// of the motion it became, on a private Xvfb whose screen the session shows, through the real session
// runner with control granted.
// The moves go one at a time, each after the last one arrived, for --pacing_seconds.
void input_latency(benchmark::State& state, bool webrtc) {
  const std::string network = qx_remote_test::enter_private_network();
  if (!network.empty()) return state.SkipWithError(network.c_str());
  qx_remote_test::XvfbDisplay display("1920x1080x24");
  if (!display.running()) return state.SkipWithError("no Xvfb");
  qx_remote_test::ScopedEnvironment environment;
  environment.set("DISPLAY", display.name());
  environment.unset("WAYLAND_DISPLAY");
  environment.unset("XDG_SESSION_TYPE");
  qx_remote_test::X11InputRecorder recorder(display.name());
  if (!recorder.ready()) return state.SkipWithError("no X client");

  for (auto _ : state) {
    ControlPlaneWithSession fixture;
    if (const auto failure = fixture.start(); !failure.empty()) return state.SkipWithError(failure.c_str());
    qx_remote_test::RecordedStreams quiet;
    auto status = std::make_shared<qx_remote_client_core::session_status::VisibleSessionStatus>();
    std::vector<double> latencies_ms;
    std::string failure;
    auto target = [&] {
      return fixture.run_target(/*input_granted=*/true, /*synthetic_capture=*/false, status);
    };
    auto controller = [&]() -> asio::awaitable<void> {
      auto end = co_await fixture.open_controller(webrtc);
      if (!end) {
        failure = end.error().to_string();
        co_return;
      }
      recorder.take_until([](const auto&) { return true; }, std::chrono::milliseconds(0));
      asio::steady_timer poll(co_await asio::this_coro::executor);
      const auto start = Clock::now();
      for (std::uint16_t step = 1; Clock::now() - start < pacing_duration; ++step) {
        const qx_remote_protocol::InputEvent move{
            qx_remote_protocol::InputEvent::PointerMove{std::uint16_t(step % 2 * 30000), 1000}};
        const auto sent_at = Clock::now();
        if (auto sent = co_await (*end)->send_input(move); !sent) {
          failure = sent.error().to_string();
          co_return;
        }
        std::vector<qx_remote_test::X11RecordedInput> seen;
        while (seen.empty() && Clock::now() - sent_at < std::chrono::seconds(5)) {
          poll.expires_after(std::chrono::microseconds(200));
          co_await poll.async_wait(asio::use_awaitable);
          seen = recorder.take_until([](const auto&) { return true; }, std::chrono::milliseconds(0));
        }
        if (seen.empty()) {
          failure = "a pointer move did not arrive";
          co_return;
        }
        latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(seen.front().seen_at - sent_at).count());
      }
      status->request_stop();
      for (;;) {
        auto message = co_await (*end)->next_socket_message();
        if (!message) break;
      }
    };
    asio::io_context context;
    const auto outcome = qx_remote_test::run_coroutine(context, target() && controller());
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    if (!outcome) return state.SkipWithError(outcome.error().to_string().c_str());
    if (latencies_ms.empty()) return state.SkipWithError("nothing measured");
    std::ranges::sort(latencies_ms);
    state.SetIterationTime(std::accumulate(latencies_ms.begin(), latencies_ms.end(), 0.0) / 1000);
    state.counters["events"] = static_cast<double>(latencies_ms.size());
    state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
    state.counters["p95_ms"] = latencies_ms[latencies_ms.size() * 95 / 100];
  }
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time of this process while only the supervisor runs (a heartbeat and a pending-list poll
// every 2 seconds, nothing pending), per second of wall time.
void idle_supervisor(benchmark::State& state) {
  for (auto _ : state) {
    qx_remote_test::SecretServiceSession keyring;
    if (!keyring.running()) return state.SkipWithError("no keyring");
    qx_remote_test::ScopedEnvironment environment;
    environment.set_all(keyring.environment());
    qx_remote_test::ControlPlaneProcess control_plane;
    if (!control_plane.failure().empty()) return state.SkipWithError(control_plane.failure().c_str());
    const auto api = qx_remote_test::client_for({control_plane.origin()}, std::chrono::seconds(15));
    auto record = qx_remote_test::register_new_device(api, "Idle target");
    record.accept_current_legal();
    const auto identity = keyring.root() / "qx_remote" / "device.identity";
    if (!qx_remote_client_core::store::DeviceStore(identity).save(record))
      return state.SkipWithError("no identity");

    qx_remote_test::RecordedStreams lines;
    asio::io_context context;
    asio::cancellation_signal stop;
    std::atomic<bool> ended{false};
    asio::co_spawn(context, qx_remote_agent::supervise_target_internal(api, identity, true, nullptr),
                   asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { ended = true; }));
    std::thread runner([&] { context.run(); });
    // Measured from the first poll on, after the start-up (identity load and terms).
    lines.wait_for_out("waiting", std::chrono::seconds(30));
    const double cpu_before = process_cpu_seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(pacing_duration);
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    asio::post(context, [&] { stop.emit(asio::cancellation_type::terminal); });
    while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    context.stop();
    runner.join();
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["polls"] = static_cast<double>(
        qx_remote_test::occurrences(control_plane.standard_output(), "path=/v1/sessions/pending"));
  }
}

BENCHMARK_CAPTURE(pacing, data_channel, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(pacing, relay, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(input_latency, data_channel, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(input_latency, relay, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(idle_supervisor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

// Google Benchmark's flags, plus --pacing_seconds=N for the length of each measurement.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument.starts_with("--pacing_seconds=")) {
      pacing_duration = std::chrono::seconds(std::stoi(argument.substr(17)));
    } else {
      std::cerr << "unknown argument " << argument << "\n";
      return 2;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
