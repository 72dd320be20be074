/*
 * Starts a D-Bus daemon for a fixture and learns its address from the daemon's own output. The
 * configuration is written first, then the daemon is spawned with it, and its standard output is
 * polled until the address line is there. The caller gets the running daemon and its address
 * together, or nothing.
 */
#include "tests/support/private_session_bus.hpp"

#include <fstream>

namespace qx_remote_test {

namespace {

// EXTERNAL authentication identifies a client by its socket credentials. The policy has to permit
// sending, owning names and connecting explicitly, as a bus refuses what no rule allows.
std::string bus_configuration(const std::filesystem::path& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
         socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

std::optional<PrivateSessionBus> start_private_session_bus(const std::filesystem::path& directory,
                                                           const SpawnedProcess::Environment& environment,
                                                           std::chrono::steady_clock::duration limit) {
  const auto configuration = directory / "bus.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(configuration) << bus_configuration(directory / "bus");
  // With --nofork the daemon remains the process that was spawned, so the SpawnedProcess object
  // refers to the daemon itself. The address goes to descriptor 1, its standard output.
  PrivateSessionBus bus{std::make_unique<SpawnedProcess>(
                            std::vector<std::string>{"dbus-daemon", "--config-file=" + configuration.string(),
                                                     "--nofork", "--nopidfile", "--print-address=1"},
                            environment),
                        {}};
  // Checking the start first avoids waiting out the whole limit for a daemon that never ran.
  const bool printed = bus.daemon->started() && wait_until(
                                                    [&] {
                                                      const std::string output =
                                                          bus.daemon->standard_output();
                                                      const auto end = output.find('\n');
                                                      // Without a line end the address may have arrived
                                                      // only in part, so polling goes on.
                                                      if (end == std::string::npos) return false;
                                                      bus.address = output.substr(0, end);
                                                      return true;
                                                    },
                                                    limit);
  // Returning here destroys `bus` and with it the process object.
  if (!printed) return std::nullopt;
  return bus;
}

}  // namespace qx_remote_test
