#include "tests/support/secret_service_session.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace qx_remote_test {

namespace {

using namespace std::chrono_literals;

constexpr auto start_limit = 10s;
constexpr auto poll_pause = 20ms;
constexpr const char* secrets_path = "/org/freedesktop/secrets";
constexpr const char* login_collection = "/org/freedesktop/secrets/collection/login";

// A session bus that only routes messages: without <servicedir> it activates nothing, so a
// missing keyring stays missing and no daemon escapes our process ids.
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
  </policy>
</busconfig>
)";
}

template <typename Ready>
bool wait_until(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(poll_pause);
  }
  return false;
}

}  // namespace

SecretServiceSession::SecretServiceSession(Keyring keyring) {
  for (const char* directory : {"home", "config", "data", "cache", "runtime"}) {
    std::filesystem::create_directory(root() / directory);
  }
  std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
  environment_ = {{"HOME", (root() / "home").string()},
                  {"XDG_CONFIG_HOME", (root() / "config").string()},
                  {"XDG_DATA_HOME", (root() / "data").string()},
                  {"XDG_CACHE_HOME", (root() / "cache").string()},
                  {"XDG_RUNTIME_DIR", (root() / "runtime").string()}};
  running_ = start_bus() && (keyring == Keyring::Absent || start_keyring());
}

SecretServiceSession::~SecretServiceSession() = default;

SpawnedProcess::Environment SecretServiceSession::environment_with_path() const {
  auto environment = environment_;
  environment["PATH"] = inherited_path();
  return environment;
}

bool SecretServiceSession::start_bus() {
  const auto configuration = root() / "bus.conf";
  std::ofstream(configuration) << bus_configuration(root() / "bus");
  bus_ = std::make_unique<SpawnedProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + configuration.string(), "--nofork",
                               "--nopidfile", "--print-address=1"},
      environment_with_path());
  if (!bus_->started()) return false;
  std::string address;
  const bool printed = wait_until([&] {
    const std::string output = bus_->standard_output();
    const auto end = output.find('\n');
    if (end == std::string::npos) return false;
    address = output.substr(0, end);
    return true;
  });
  if (!printed) return false;
  environment_["DBUS_SESSION_BUS_ADDRESS"] = address;
  return true;
}

bool SecretServiceSession::start_keyring() {
  // --unlock reads the password from standard input and creates the login keyring with it.
  keyring_ = std::make_unique<SpawnedProcess>(
      std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
      environment_with_path(), "qx-remote-test-password");
  if (!keyring_->started()) return false;
  return wait_until([&] {
    const auto alias = call_secret_service({"org.freedesktop.Secret.Service.ReadAlias", "string:default"});
    return alias && alias->find(login_collection) != std::string::npos;
  });
}

std::optional<std::string> SecretServiceSession::call_secret_service(
    const std::vector<std::string>& method_and_arguments) const {
  std::vector<std::string> argv = {"dbus-send", "--session", "--print-reply",
                                   "--dest=org.freedesktop.secrets", secrets_path};
  argv.insert(argv.end(), method_and_arguments.begin(), method_and_arguments.end());
  const auto reply = run_to_completion(argv, environment_with_path());
  if (reply.status != 0) return std::nullopt;
  return reply.out;
}

bool SecretServiceSession::lock_keyring() const {
  return call_secret_service(
             {"org.freedesktop.Secret.Service.Lock", std::string("array:objpath:") + login_collection})
      .has_value();
}

std::optional<std::string> SecretServiceSession::lookup_secret(
    const std::vector<std::string>& attributes) const {
  std::vector<std::string> argv = {"secret-tool", "lookup"};
  argv.insert(argv.end(), attributes.begin(), attributes.end());
  const auto lookup = run_to_completion(argv, environment_with_path());
  if (lookup.status != 0) return std::nullopt;
  return lookup.out;
}

bool SecretServiceSession::store_secret(const std::string& label, const std::vector<std::string>& attributes,
                                        const std::string& secret) const {
  std::vector<std::string> argv = {"secret-tool", "store", "--label=" + label};
  argv.insert(argv.end(), attributes.begin(), attributes.end());
  SpawnedProcess store(argv, environment_with_path(), secret);
  return store.wait_for_exit(start_limit) == 0;
}

}  // namespace qx_remote_test
