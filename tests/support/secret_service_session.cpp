/*
 * Builds a throwaway desktop session for tests of secret storage. The constructor lays out the
 * directories, fills environment_, starts the bus and then the keyring daemon; the order matters
 * because start_bus adds the bus address that later programs need to find it. The remaining
 * methods run dbus-send or secret-tool in that environment and turn their exit status into a bool
 * or an optional. A failed start does not throw but leaves running() false.
 */
#include "tests/support/secret_service_session.hpp"

#include <chrono>
#include <fstream>
#include <utility>

#include "tests/support/private_session_bus.hpp"

namespace qx_remote_test {

namespace {

using namespace std::chrono_literals;

// Applies to each wait separately: the bus, the keyring daemon and a secret-tool store may each
// take this long.
constexpr auto start_limit = 10s;

template <typename Ready>
bool wait_until_started(Ready ready) {
  return wait_until(std::move(ready), start_limit);
}
constexpr const char* secrets_path = "/org/freedesktop/secrets";
constexpr const char* login_collection = "/org/freedesktop/secrets/collection/login";

}  // namespace

SecretServiceSession::SecretServiceSession(Keyring keyring) {
  for (const char* directory : {"home", "config", "data", "cache", "runtime"}) {
    std::filesystem::create_directory(root() / directory);
  }
  // The XDG base directory specification wants the runtime directory to be accessible to its owner
  // alone.
  std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
  environment_ = {
      {"HOME", (root() / "home").string()},
      {"XDG_CONFIG_HOME", (root() / "config").string()},
      {"XDG_DATA_HOME", (root() / "data").string()},
      {"XDG_CACHE_HOME", (root() / "cache").string()},
      {"XDG_RUNTIME_DIR", (root() / "runtime").string()},
      // The dialogs' toolkit would start an accessibility bus of its own, which outlives the test.
      {"NO_AT_BRIDGE", "1"}};
  // Short-circuits: without a bus the keyring is not tried, and with Keyring::Absent the bus alone
  // decides.
  running_ = start_bus() && (keyring == Keyring::Absent || start_keyring());
}

// root_ is declared first and so destroyed last, which keeps the directories in place until both
// daemons are gone.
SecretServiceSession::~SecretServiceSession() = default;

// Adds PATH to a copy, so that environment() keeps to the variables it promises.
SpawnedProcess::Environment SecretServiceSession::environment_with_path() const {
  auto environment = environment_;
  environment["PATH"] = inherited_path();
  return environment;
}

bool SecretServiceSession::start_bus() {
  auto bus = start_private_session_bus(root(), environment_with_path(), start_limit);
  if (!bus) return false;
  bus_ = std::move(bus->daemon);
  environment_["DBUS_SESSION_BUS_ADDRESS"] = bus->address;
  return true;
}

// A successful spawn does not mean the service answers yet, so this polls until the "default"
// alias names the login collection. A failed call or a reply with another path, such as "/" for an
// unset alias, means trying again. Running in the foreground keeps the daemon our direct child, so
// killing that process id stops it.
bool SecretServiceSession::start_keyring() {
  // --unlock reads the password from standard input and creates the login keyring with it.
  keyring_ = std::make_unique<SpawnedProcess>(
      std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
      environment_with_path(), "qx-remote-test-password");
  if (!keyring_->started()) return false;
  return wait_until_started([&] {
    const auto alias = call_secret_service({"org.freedesktop.Secret.Service.ReadAlias", "string:default"});
    return alias && alias->find(login_collection) != std::string::npos;
  });
}

// Takes the method name first, then arguments in dbus-send's typed form, as in "string:default".
// Any nonzero status gives nullopt, including the -1 that run_to_completion reports for a timeout.
std::optional<std::string> SecretServiceSession::call_secret_service(
    const std::vector<std::string>& method_and_arguments) const {
  std::vector<std::string> argv = {"dbus-send", "--session", "--print-reply",
                                   "--dest=org.freedesktop.secrets", secrets_path};
  argv.insert(argv.end(), method_and_arguments.begin(), method_and_arguments.end());
  const auto reply = run_to_completion(argv, environment_with_path());
  if (reply.status != 0) return std::nullopt;
  return reply.out;
}

// True means the call got a reply; the reply's content is not examined.
bool SecretServiceSession::lock_keyring() const {
  return call_secret_service(
             {"org.freedesktop.Secret.Service.Lock", std::string("array:objpath:") + login_collection})
      .has_value();
}

// Returns the output of secret-tool unchanged. Attributes come in pairs, for example {"service",
// "mail", "user", "ann"}. A missing secret and a failed run both give nullopt.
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
  // secret-tool reads the secret from standard input, which run_to_completion cannot supply, hence
  // the direct use of SpawnedProcess. On a timeout wait_for_exit gives nullopt, which does not
  // equal 0, and the destructor kills the program.
  SpawnedProcess store(argv, environment_with_path(), secret);
  return store.wait_for_exit(start_limit) == 0;
}

}  // namespace qx_remote_test
