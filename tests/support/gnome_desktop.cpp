#include "tests/support/gnome_desktop.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "tests/support/desktop_services.hpp"
#include "tests/support/private_session_bus.hpp"

namespace qx_remote_test {

namespace {

using namespace std::chrono_literals;

constexpr auto start_limit = 20s;
constexpr unsigned nobody = 65534;
constexpr const char* wayland_display = "wayland-gnome";
constexpr const char* mutter_remote_desktop = "org.gnome.Mutter.RemoteDesktop";

// The backend warns once per dialog that it has no parent window to attach it to (the agent names
// none): the one sign on the outside that a dialog is being shown.
constexpr std::string_view dialog_opened = "Failed to associate portal window with parent window";
// From that warning until the dialog is mapped and has the keyboard focus.
constexpr auto dialog_settles = 1500ms;
constexpr auto between_keys = 150ms;

constexpr std::uint32_t key_tab = 0xff09;
constexpr std::uint32_t key_space = 0x0020;
constexpr std::uint32_t key_escape = 0xff1b;
constexpr std::uint32_t key_shift = 0xffe1;

template <typename Ready>
bool wait_until_started(Ready ready) {
  return wait_until(std::move(ready), start_limit);
}

}  // namespace

// A remote desktop session of mutter's own, on a connection of its own (mutter ends the session when
// the connection goes): the fixture's hands on the keyboard.
struct GnomeDesktop::Keyboard {
  GDBusConnection* connection = nullptr;
  std::string session;
  std::future<bool> answer;
  // Ends a wait for a dialog that a failed test never asked for.
  std::atomic<bool> stopping = false;

  ~Keyboard() {
    stopping = true;
    if (answer.valid()) answer.wait();
    if (connection == nullptr) return;
    if (!session.empty()) call("Stop", nullptr);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }

  bool open(const std::string& address) {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection == nullptr) return false;
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    GVariant* created = g_dbus_connection_call_sync(
        connection, mutter_remote_desktop, "/org/gnome/Mutter/RemoteDesktop", mutter_remote_desktop,
        "CreateSession", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    if (created == nullptr) return false;
    const gchar* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    session = path;
    g_variant_unref(created);
    // Mutter makes a virtual device with its first event, which it drops: one of each to warm up.
    // The seat then has a pointer and a keyboard, which programs bind as they start.
    return call("Start", nullptr) && key(key_shift, true) && key(key_shift, false) &&
           call("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
  }

  bool call(const char* method, GVariant* arguments) {
    GVariant* reply = g_dbus_connection_call_sync(connection, mutter_remote_desktop, session.c_str(),
                                                  "org.gnome.Mutter.RemoteDesktop.Session", method, arguments,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  bool key(std::uint32_t keysym, bool pressed) {
    return call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed ? TRUE : FALSE));
  }

  bool type(std::uint32_t keysym, bool shifted = false) {
    bool typed = (!shifted || key(key_shift, true)) && key(keysym, true) && key(keysym, false) &&
                 (!shifted || key(key_shift, false));
    std::this_thread::sleep_for(between_keys);
    return typed;
  }

  // What a person does in the dialog, which opens with nothing focused. The screen sharing dialog
  // (which offers to remember the choice) picks no monitor: Tab reaches the monitor's row, which
  // selects it, then Cancel, then Share. The remote desktop dialog has the monitor picked: Tab
  // reaches "Allow remote interaction", Shift+Tab twice from there the Share button, which Shift+Tab
  // reaches at once from nothing.
  bool answer_dialog(Answer how) {
    switch (how) {
      case Answer::Cancel:
        return type(key_escape);
      case Answer::Share:
        return type(key_tab) && type(key_tab) && type(key_tab) && type(key_space);
      case Answer::ShareWithControl:
        return type(key_tab) && type(key_space) && type(key_tab, true) && type(key_tab, true) &&
               type(key_space);
      case Answer::ShareWithoutControl:
        return type(key_tab, true) && type(key_space);
    }
    return false;
  }
};

GnomeDesktop::GnomeDesktop() {
  std::filesystem::permissions(root(),
                               std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec);
  for (const char* directory : {"home", "config", "data", "cache", "state", "runtime", "portals"}) {
    std::filesystem::create_directory(root() / directory);
    // Mutter and PipeWire keep their state here as nobody; the portal (root) may write anyway.
    if (::geteuid() == 0 && ::chown((root() / directory).c_str(), nobody, nobody) != 0) return;
  }
  std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
  environment_ = {{"HOME", (root() / "home").string()},
                  {"XDG_CONFIG_HOME", (root() / "config").string()},
                  {"XDG_DATA_HOME", (root() / "data").string()},
                  {"XDG_CACHE_HOME", (root() / "cache").string()},
                  {"XDG_STATE_HOME", (root() / "state").string()},
                  {"XDG_RUNTIME_DIR", (root() / "runtime").string()},
                  {"XDG_SESSION_TYPE", "wayland"},
                  {"XDG_CURRENT_DESKTOP", "GNOME"},
                  // The toolkit of the dialogs would look for an accessibility bus that is not there.
                  {"NO_AT_BRIDGE", "1"},
                  {"GTK_A11Y", "none"}};
  keyboard_ = std::make_unique<Keyboard>();
  running_ = start_bus() && start_compositor() && start_pipewire() && start_portal() &&
             keyboard_->open(environment_.at("DBUS_SESSION_BUS_ADDRESS"));
}

GnomeDesktop::~GnomeDesktop() {
  // The keyboard's session ends before mutter does.
  keyboard_.reset();
}

SpawnedProcess::Environment GnomeDesktop::environment_with_path() const {
  auto environment = environment_;
  environment["PATH"] = inherited_path();
  return environment;
}

std::vector<std::string> GnomeDesktop::as_nobody(std::vector<std::string> argv) const {
  if (::geteuid() == 0)
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(nobody),
                               "--regid=" + std::to_string(nobody), "--clear-groups"});
  return argv;
}

bool GnomeDesktop::start_bus() {
  auto bus = start_private_session_bus(root(), environment_with_path(), start_limit);
  if (!bus) return false;
  bus_ = std::move(bus->daemon);
  environment_["DBUS_SESSION_BUS_ADDRESS"] = bus->address;
  return true;
}

bool GnomeDesktop::start_compositor() {
  compositor_ = std::make_unique<SpawnedProcess>(
      as_nobody({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1920x1080",
                 std::string("--wayland-display=") + wayland_display}),
      environment_with_path());
  const bool ready =
      compositor_->started() && wait_until_started([&] {
        return std::filesystem::exists(root() / "runtime" / wayland_display) &&
               run_to_completion({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                  std::string("string:") + mutter_remote_desktop},
                                 environment_with_path(), 5s)
                       .out.find("boolean true") != std::string::npos;
      });
  if (!ready) return false;
  environment_["WAYLAND_DISPLAY"] = wayland_display;
  return true;
}

bool GnomeDesktop::start_pipewire() {
  return start_media_services(
      environment_with_path(), root() / "runtime",
      [this](std::vector<std::string> argv) { return as_nobody(std::move(argv)); }, start_limit, pipewire_,
      session_manager_);
}

bool GnomeDesktop::start_portal() {
  permission_store_ = start_permission_store(environment_with_path(), start_limit);
  if (!permission_store_) return false;
  backend_ = std::make_unique<SpawnedProcess>(
      std::vector<std::string>{"/usr/libexec/xdg-desktop-portal-gnome", "--replace"},
      environment_with_path());
  if (!backend_->started() ||
      !bus_name_owned(environment_with_path(), "org.freedesktop.impl.portal.desktop.gnome", start_limit))
    return false;
  portal_ = qx_remote_test::start_portal(environment_with_path(), root() / "portals",
                                         "/usr/share/xdg-desktop-portal/portals/gnome.portal", start_limit);
  return portal_ != nullptr;
}

std::size_t GnomeDesktop::dialogs_opened() const {
  const std::string log = backend_->standard_error();
  std::size_t count = 0;
  for (auto at = log.find(dialog_opened); at != std::string::npos; at = log.find(dialog_opened, at + 1))
    ++count;
  return count;
}

void GnomeDesktop::answer_next_dialog(Answer answer, std::chrono::milliseconds limit) {
  if (keyboard_->answer.valid()) keyboard_->answer.wait();
  const std::size_t before = dialogs_opened();
  keyboard_->answer = std::async(std::launch::async, [this, answer, limit, before] {
    if (!wait_until([&] { return keyboard_->stopping || dialogs_opened() > before; }, limit) ||
        keyboard_->stopping)
      return false;
    std::this_thread::sleep_for(dialog_settles);
    return keyboard_->answer_dialog(answer);
  });
}

bool GnomeDesktop::dialog_answered() {
  return keyboard_->answer.valid() && keyboard_->answer.get();
}

std::string GnomeDesktop::logs() const {
  return process_logs({{"mutter", compositor_.get()},
                       {"pipewire", pipewire_.get()},
                       {"wireplumber", session_manager_.get()},
                       {"backend", backend_.get()},
                       {"portal", portal_.get()}});
}

}  // namespace qx_remote_test
