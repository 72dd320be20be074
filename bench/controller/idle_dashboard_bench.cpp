// What an idle dashboard costs: a registered device with no session, its window on a private
// Xvfb (Mesa's software renderer), against our control plane in a private network namespace.
// Measures the CPU time of the whole qx_remote process (window, network worker and target role)
// over a period given in seconds (default 60) and prints it as a share of one core.
//   bench_controller_idle_dashboard [seconds]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "client_core/api/operations.hpp"
#include "client_core/store/device_store.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/secret_service_session.hpp"
#include "tests/support/spawned_process.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

using namespace std::chrono_literals;

// User plus system time of a process, in seconds.
double cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index)
    if (index == 14 || index == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int fail(const std::string& why) {
  std::fprintf(stderr, "idle_dashboard_bench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0) return fail("usage: bench_controller_idle_dashboard [seconds]");
  if (const std::string network = qx_remote_test::enter_private_network(); !network.empty())
    return fail(network);
  qx_remote_test::ControlPlaneProcess control_plane({{"--listen", "127.0.0.1:8787"}, {}});
  if (!control_plane.failure().empty()) return fail(control_plane.failure());
  qx_remote_test::SecretServiceSession keyring;
  if (!keyring.running()) return fail("no keyring");
  qx_remote_test::XvfbDisplay display("1280x800x24");
  if (!display.running()) return fail("no Xvfb");
  qx_remote_test::ScopedEnvironment environment;
  environment.set_all(keyring.environment());

  // A registered identity with the legal terms accepted: the dashboard opens on the device tree.
  const auto identity = keyring.root() / "bench" / "device.identity";
  qx_remote_client_core::store::DeviceStore store(identity);
  auto record = store.load_or_create();
  if (!record) return fail(record.error().to_string());
  const auto api =
      qx_remote_client_core::api::ApiClient::create(std::vector<std::string>{"http://127.0.0.1:8787"}, 5s);
  if (!api) return fail(api.error().to_string());
  auto device_id = qx_remote_test::run_awaitable(
      qx_remote_client_core::api::register_device(*api, record->key(), "Idle bench"));
  if (!device_id) return fail(device_id.error().to_string());
  record->device_id = *device_id;
  record->accept_current_legal();
  if (auto saved = store.save(*record); !saved) return fail(saved.error().to_string());

  auto program_environment = keyring.environment();
  program_environment["PATH"] = qx_remote_test::inherited_path();
  program_environment["DISPLAY"] = display.name();
  qx_remote_test::SpawnedProcess program({QX_REMOTE_BINARY, "--identity", identity.string()},
                                         program_environment);
  if (display.find_window("qx_remote 0.5.10 - Remote support", 30s).empty())
    return fail("no window: " + program.standard_error());
  // Start-up (fonts, first refresh, the target's first polls) is not idle time.
  std::this_thread::sleep_for(5s);

  const int pid = program.pid();
  const double before = cpu_seconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = cpu_seconds(pid) - before;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "idle_dashboard_seconds=%.1f\nidle_dashboard_cpu_seconds=%.3f\nidle_dashboard_cpu_percent_of_one_core=%"
      ".2f\n",
      elapsed, used, 100.0 * used / elapsed);
  return 0;
}
