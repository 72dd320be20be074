// A long session between two real qx_remote processes, as the end-to-end suite runs them (own
// keyrings and displays, our control plane and coturn in a private network namespace), over WebRTC
// or, with UDP blocked, over the control plane's relay. The target shares a 1920x1080 screen that
// carries a 16-bit counter drawn as black and white blocks, and changes either ten times a second
// (a coloured band, the default) or 30 times a second as one of the benchmark's screen sequences
// (typing, a moving window, a photo pan; an idle desktop has no counter). The soak reads the counter
// back from the controller's live view. Reports resident memory of both processes over time, their
// CPU time per frame, bytes per second on the wire, the time from each counter's paint to its first
// showing in the view, whether the view ever went back to an older counter, and the sanitizer reports
// of both at their exit. Needs root. Usage:
//   bench_session_soak --minutes 30 --transport webrtc|relay --frames codec|whole
//                      [--screen band|text|moving_window|photo_pan|idle]
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <stop_token>
#include <thread>
#include <utility>

#include "bench/support/screen_sequences.hpp"
#include "client_core/api/operations.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/coturn_server.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/running_dashboard.hpp"
#include "tests/support/secret_service_session.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

namespace api = qx_remote_client_core::api;
namespace spots = qx_remote_test::dashboard_spots;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qx_remote_client_core::store::DeviceRecord;

constexpr int screen_width = 1920;
constexpr int screen_height = 1080;
// The counter's blocks on the target's screen, right of its own window.
constexpr int counter_bits = 16;
constexpr int block_left = 1240, block_top = 950, block_width = 40, block_height = 80;
// Where a 16:9 picture lies in the controller's live view ("Fit").
constexpr double view_left = 179, view_top = 207, view_width = 762;

struct ProcessSample {
  long resident_kib = 0;
  double cpu_seconds = 0;
};

ProcessSample sample(int pid) {
  ProcessSample result;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) result.resident_kib = std::stol(line.substr(6));
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  result.cpu_seconds = static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return result;
}

// Bytes sent by this network interface, as this thread's network namespace counts them.
unsigned long long transmitted_bytes(const std::string& interface) {
  std::ifstream dev("/proc/thread-self/net/dev");
  for (std::string line; std::getline(dev, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != interface) continue;
    std::istringstream fields(line.substr(colon + 1));
    unsigned long long value = 0;
    for (int index = 0; index < 9; ++index) fields >> value;  // the 9th number is bytes sent
    return value;
  }
  return 0;
}

// Draws the counter's blocks into a picture `stride` pixels wide whose first pixel lies at
// (left, top) of the screen.
void draw_counter(std::span<std::uint32_t> pixels, int stride, int left, int top, std::uint32_t counter) {
  for (int y = 0; y < block_height; ++y)
    for (int x = 0; x < counter_bits * block_width; ++x)
      pixels[static_cast<std::size_t>(block_top - top + y) * stride + (block_left - left + x)] =
          (counter >> (counter_bits - 1 - x / block_width)) & 1 ? 0xFFFFFF : 0x000000;
}

// Paints the counter and a band whose colours change with it, so that every capture differs.
void paint_band(const qx_remote_test::XvfbDisplay& display, std::uint32_t counter) {
  std::vector<std::uint32_t> blocks(static_cast<std::size_t>(counter_bits * block_width) * block_height);
  draw_counter(blocks, counter_bits * block_width, block_left, block_top, counter);
  display.draw_pixels(block_left, block_top, counter_bits * block_width, block_height, blocks);
  constexpr int band_width = 640, band_height = 360;
  std::vector<std::uint32_t> band(static_cast<std::size_t>(band_width) * band_height);
  for (int y = 0; y < band_height; ++y)
    for (int x = 0; x < band_width; ++x)
      band[static_cast<std::size_t>(y) * band_width + x] =
          ((x + counter * 7) & 0xFF) << 16 | ((y + counter * 3) & 0xFF) << 8 | (((x ^ y) + counter) & 0xFF);
  display.draw_pixels(1240, 500, band_width, band_height, band);
}

// What the target's screen shows over time: the band, or one of the screen sequences.
class TargetScreen {
 public:
  explicit TargetScreen(const std::string& name) {
    for (const auto sequence :
         {qx_remote_bench::ScreenSequence::Text, qx_remote_bench::ScreenSequence::MovingWindow,
          qx_remote_bench::ScreenSequence::PhotoPan, qx_remote_bench::ScreenSequence::Idle})
      if (qx_remote_bench::sequence_name(sequence) == name) {
        frames_.emplace(sequence);
        idle_ = sequence == qx_remote_bench::ScreenSequence::Idle;
      }
  }

  // Ten changes a second for the band, the sequences' 30.
  std::chrono::milliseconds interval() const { return frames_ ? 33ms : 100ms; }
  // An idle desktop must stay idle: it carries no counter.
  bool has_counter() const { return !idle_; }

  void paint(const qx_remote_test::XvfbDisplay& display, std::uint32_t counter) {
    if (!frames_) return paint_band(display, counter);
    // Ten seconds of each sequence, over and over (every sequence's own cycle divides it).
    frames_->draw(counter % 300, image_);
    pixels_.resize(std::size_t{image_.width} * image_.height);
    for (std::size_t index = 0; index < pixels_.size(); ++index)
      pixels_[index] = std::uint32_t{image_.rgba[index * 4]} << 16 |
                       std::uint32_t{image_.rgba[index * 4 + 1]} << 8 | image_.rgba[index * 4 + 2];
    // In the same picture, so that no capture sees the sequence's pixels where the counter belongs.
    if (!idle_) draw_counter(pixels_, static_cast<int>(image_.width), 0, 0, counter);
    display.draw_pixels(0, 0, static_cast<std::uint16_t>(image_.width),
                        static_cast<std::uint16_t>(image_.height), pixels_);
  }

 private:
  std::optional<qx_remote_bench::SequenceFrames> frames_;
  bool idle_ = false;
  qx_remote_agent::CapturedImage image_;
  std::vector<std::uint32_t> pixels_;
};

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const auto at =
      values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// Where the counter's blocks lie in the controller's window: the row through their middles, and the
// column of each block's middle.
constexpr double view_scale = view_width / screen_width;
constexpr int counter_row = static_cast<int>(view_top + (block_top + block_height / 2) * view_scale);
int counter_column(int bit) {
  return static_cast<int>(view_left + (block_left + bit * block_width + block_width / 2) * view_scale);
}

// The counter in a row of the controller's window that starts at column `first`.
std::uint32_t counter_in_row(std::span<const std::uint32_t> row, int first) {
  std::uint32_t counter = 0;
  for (int bit = 0; bit < counter_bits; ++bit) {
    const std::uint32_t pixel = row[static_cast<std::size_t>(counter_column(bit) - first)];
    counter = counter << 1 | (((pixel >> 8) & 0xFF) > 128 ? 1U : 0U);
  }
  return counter;
}

// The counter the controller's live view shows, read from the window's pixels.
std::uint32_t shown_counter(const std::vector<std::uint32_t>& window) {
  return counter_in_row(
      std::span(window).subspan(static_cast<std::size_t>(counter_row) * qx_remote_test::dashboard_width), 0);
}

// The newest counter not above `newest` whose low 16 bits the blocks show.
std::uint32_t unwrap(std::uint32_t shown, std::uint32_t newest) {
  const std::uint32_t counter = (newest & ~0xFFFFU) | shown;
  return counter > newest && counter >= 0x10000 ? counter - 0x10000 : counter;
}

// When each counter first showed in the controller's view. A thread reads only the row through the
// counter's blocks, as often as the X server answers (a few hundred pixels a read, about a millisecond
// apart), so each time is within about a millisecond of the window's drawing it.
class CounterWatcher {
 public:
  using Sighting = std::pair<std::uint32_t, Clock::time_point>;

  explicit CounterWatcher(const qx_remote_test::XvfbDisplay& display)
      : thread_([this, &display](std::stop_token stop) { watch(display, stop); }) {}

  // The counters in the order they first showed (16 bits each), with the times.
  std::vector<Sighting> stop() {
    thread_.request_stop();
    thread_.join();
    return std::move(seen_);
  }

 private:
  void watch(const qx_remote_test::XvfbDisplay& display, const std::stop_token& stop) {
    const int first = counter_column(0), last = counter_column(counter_bits - 1);
    std::optional<std::uint32_t> previous;
    while (!stop.stop_requested()) {
      const auto row =
          display.capture(static_cast<std::int16_t>(first), static_cast<std::int16_t>(counter_row),
                          static_cast<std::uint16_t>(last - first + 1), 1);
      const auto at = Clock::now();
      if (row.size() == static_cast<std::size_t>(last - first + 1)) {
        const std::uint32_t counter = counter_in_row(row, first);
        if (counter != previous) seen_.emplace_back(counter, at);
        previous = counter;
      }
      std::this_thread::sleep_for(500us);
    }
  }

  std::vector<Sighting> seen_;
  std::jthread thread_;  // last: it starts once the rest is there
};

// From paint to view, for each counter that showed after every older one (a picture replaced
// before the window drew it never shows; a misread value is not newer than what came after it).
std::vector<double> screen_to_view_ms(const std::vector<CounterWatcher::Sighting>& seen,
                                      const std::vector<Clock::time_point>& painted_at) {
  std::vector<double> latencies;
  std::uint32_t newest = 0;
  for (const auto& [shown, at] : seen) {
    // Readings come far more often than 65536 paints, so the paint just before the reading tells the wrap.
    const auto painted_before = static_cast<std::uint32_t>(
        std::upper_bound(painted_at.begin(), painted_at.end(), at) - painted_at.begin());
    if (painted_before == 0) continue;
    const std::uint32_t counter = unwrap(shown, painted_before - 1);
    if (counter <= newest) continue;
    newest = counter;
    latencies.push_back(std::chrono::duration<double, std::milli>(at - painted_at[counter]).count());
  }
  return latencies;
}

std::string sanitizer_lines(const std::string& errors) {
  std::istringstream lines(errors);
  std::string found;
  for (std::string line; std::getline(lines, line);)
    if (line.find("Sanitizer") != std::string::npos || line.find("SUMMARY") != std::string::npos)
      found += line + "\n";
  return found.empty() ? "none\n" : found;
}

int run(int minutes, const std::string& transport, const std::string& frame_kind,
        const std::string& screen_name) {
  if (const auto failure = qx_remote_test::enter_private_network(); !failure.empty()) {
    std::cerr << failure << "\n";
    return 1;
  }
  if (transport == "relay") {
    if (const auto failure = qx_remote_test::block_udp_in_private_network(); !failure.empty()) {
      std::cerr << failure << "\n";
      return 1;
    }
  }
  qx_remote_test::TemporaryDirectory state;
  qx_remote_test::CoturnServer turn(qx_remote_test::first_test_address);
  const auto secret = state.path() / "turn_secret";
  std::ofstream(secret) << turn.secret();
  ::chmod(secret.c_str(), 0600);
  std::vector<std::string> arguments{"--listen", "127.0.0.1:8787", "--turn-secret-file", secret.string()};
  for (const auto& url : turn.urls()) arguments.insert(arguments.end(), {"--turn-url", url});
  qx_remote_test::ControlPlaneProcess control_plane({arguments, state.path()});
  if (!control_plane.failure().empty()) {
    std::cerr << control_plane.failure() << "\n";
    return 1;
  }
  const auto client = qx_remote_test::client_for({"http://127.0.0.1:8787"}, 15s);
  qx_remote_test::SecretServiceSession controller_keyring, target_keyring;
  const DeviceRecord controller_record =
      qx_remote_test::enrol_device(client, controller_keyring, "Soak controller");
  const DeviceRecord target_record = qx_remote_test::enrol_device(client, target_keyring, "Soak target");
  const auto code = qx_remote_test::run_awaitable(api::create_pairing_code(client, target_record));
  if (!code ||
      !qx_remote_test::run_awaitable(api::claim_pairing_code(client, controller_record, code->code))) {
    std::cerr << "pairing failed\n";
    return 1;
  }

  qx_remote_test::XvfbDisplay target_display(std::to_string(screen_width) + "x" +
                                             std::to_string(screen_height) + "x24");
  qx_remote_test::XvfbDisplay controller_display("1200x760x24");
  TargetScreen screen(screen_name);
  std::uint32_t counter = 0;
  screen.paint(target_display, counter);
  // Both processes send and ask for whole pictures only when the screen codec is switched off.
  qx_remote_test::SpawnedProcess::Environment codec_setting;
  if (frame_kind == "whole") codec_setting["QX_REMOTE_SCREEN_CODEC"] = "off";
  qx_remote_test::RunningDashboard target(target_display, target_keyring,
                                          target_keyring.root() / "device.identity", 0, {}, codec_setting);
  qx_remote_test::RunningDashboard controller(controller_display, controller_keyring,
                                              controller_keyring.root() / "device.identity", 0, {},
                                              codec_setting);
  if (!qx_remote_test::eventually(
          [&] {
            return controller.pixels_of(qx_remote_test::dashboard_colours::online_green, {0, 160},
                                        {400, 540}) > 20;
          },
          60s)) {
    std::cerr << "the target never showed online\n" << controller.output();
    return 1;
  }
  controller.click(spots::first_tree_row);
  // The target's X server takes input, so its panel offers control; the soak asks for the screen only.
  controller.click(spots::request_control_button);
  const std::string consent = target_display.find_window(qx_remote_test::consent_dialog_title, 60s);
  if (consent.empty()) {
    std::cerr << "no consent dialog\n" << target.output();
    return 1;
  }
  qx_remote_test::answer_yes(target_display, consent);
  if (!qx_remote_test::eventually([&] { return controller.shows_live_view(); }, 60s)) {
    std::cerr << "no live view\n" << controller.output() << target.output();
    return 1;
  }

  // Both devices' addresses are local to the namespace, so their packets, direct or relayed, pass
  // the loopback interface; relayed bytes pass it twice (into the relay and out of it).
  const std::string interface = "lo";
  const auto started = Clock::now();
  const ProcessSample target_start = sample(target.process().pid());
  const ProcessSample controller_start = sample(controller.process().pid());
  const unsigned long long bytes_start = transmitted_bytes(interface);
  std::cout << "transport=" << transport << " frames=" << frame_kind << " screen=" << screen_name
            << " minutes=" << minutes << "\n"
            << "minute target_rss_kib controller_rss_kib\n0 " << target_start.resident_kib << " "
            << controller_start.resident_kib << std::endl;
  std::uint32_t newest_shown = 0;
  std::size_t went_back = 0, readings = 0;
  // When each counter was painted (its index), and when it first showed in the view.
  std::vector<Clock::time_point> painted_at{Clock::now()};
  std::optional<CounterWatcher> watcher;
  if (screen.has_counter()) watcher.emplace(controller_display);
  // About five readings a second.
  const std::uint32_t paints_per_reading = screen.interval() == 100ms ? 2 : 6;
  int next_report = 1;
  for (auto next_paint = Clock::now(); Clock::now() - started < std::chrono::minutes(minutes);) {
    screen.paint(target_display, ++counter);
    painted_at.push_back(Clock::now());
    next_paint += screen.interval();
    if (screen.has_counter() && counter % paints_per_reading == 0) {
      const std::uint32_t shown = unwrap(shown_counter(controller.screenshot()), counter);
      ++readings;
      if (shown < newest_shown) ++went_back;
      newest_shown = std::max(newest_shown, shown);
    }
    if (Clock::now() - started >= std::chrono::minutes(next_report) && next_report < minutes) {
      std::cout << next_report << " " << sample(target.process().pid()).resident_kib << " "
                << sample(controller.process().pid()).resident_kib << std::endl;
      ++next_report;
    }
    std::this_thread::sleep_until(next_paint);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const std::vector<double> latencies =
      watcher ? screen_to_view_ms(watcher->stop(), painted_at) : std::vector<double>{};
  const ProcessSample target_end = sample(target.process().pid());
  const ProcessSample controller_end = sample(controller.process().pid());
  std::cout << minutes << " " << target_end.resident_kib << " " << controller_end.resident_kib << std::endl;
  const unsigned long long bytes = transmitted_bytes(interface) - bytes_start;

  controller.click(spots::stop_button);
  qx_remote_test::eventually(
      [&] { return target.output().find("session_frames_sent=") != std::string::npos; }, 30s);
  const std::string target_log = target.output();
  const auto at = target_log.find("session_frames_sent=");
  const double frames = at == std::string::npos ? 0 : std::stod(target_log.substr(at + 20));
  std::cout << "frames_sent=" << frames << " frames_per_second=" << frames / seconds << "\n"
            << "target_cpu_ms_per_frame="
            << 1000 * (target_end.cpu_seconds - target_start.cpu_seconds) / frames << "\n"
            << "controller_cpu_ms_per_frame="
            << 1000 * (controller_end.cpu_seconds - controller_start.cpu_seconds) / frames << "\n"
            << "wire_bytes_per_second=" << static_cast<double>(bytes) / seconds << " (" << interface << ")\n"
            << "counter_readings=" << readings << " went_back=" << went_back
            << " newest_shown=" << newest_shown << " painted=" << counter << "\n"
            << "painted_per_second=" << counter / seconds << "\n"
            << "screen_to_view_ms median=" << percentile(latencies, 0.5)
            << " p95=" << percentile(latencies, 0.95) << " (" << latencies.size() << " counters)"
            << std::endl;

  // Both close as their users would close them; the sanitizers report at exit.
  for (auto* dashboard : {&controller, &target}) {
    (dashboard == &controller ? controller_display : target_display).close_window(dashboard->window());
    const auto status = dashboard->process().wait_for_exit(120s);
    std::cout << (dashboard == &controller ? "controller" : "target")
              << "_exit_status=" << (status ? std::to_string(*status) : "none (still running)") << "\n";
  }
  std::cout << "target_sanitizer_reports:\n"
            << sanitizer_lines(target.process().standard_error()) << "controller_sanitizer_reports:\n"
            << sanitizer_lines(controller.process().standard_error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A long session between two qx_remote processes"};
  int minutes = 30;
  std::string transport = "webrtc";
  app.add_option("--minutes", minutes, "how long the session runs");
  app.add_option("--transport", transport, "webrtc, or relay (UDP blocked)")
      ->check(CLI::IsMember({"webrtc", "relay"}));
  std::string frames = "codec";
  app.add_option("--frames", frames, "codec (the screen codec, as two peers of this build use), or whole")
      ->check(CLI::IsMember({"codec", "whole"}));
  std::string screen = "band";
  app.add_option("--screen", screen,
                 "what the target's screen shows: band (10 changes a second), or a sequence")
      ->check(CLI::IsMember({"band", "text", "moving_window", "photo_pan", "idle"}));
  CLI11_PARSE(app, argc, argv);
  return run(minutes, transport, frames, screen);
}
