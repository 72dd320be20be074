/*
 * Brings up a throwaway sway session by starting one process after another, with a time limit for
 * each to come up. Steps add what they learn to environment_, and later steps start their programs
 * with a copy of it, so the bus address and the display name have to be there before the programs
 * that need them. Afterwards outputs and images are changed through swaymsg on the socket found at
 * start, while the portal's answer is changed by restarting its backend with a new configuration.
 */
#include "tests/support/wayland_desktop.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <utility>

#include "tests/support/desktop_services.hpp"
#include "tests/support/private_session_bus.hpp"

namespace qx_remote_test {

namespace {

using namespace std::chrono_literals;

constexpr auto start_limit = 15s;

template <typename Ready>
bool wait_until_started(Ready ready) {
  return wait_until(std::move(ready), start_limit);
}

constexpr unsigned nobody = 65534;

constexpr const char* sway_configuration = R"(xwayland disable
output HEADLESS-1 mode --custom 1920x1080 position 0 0 bg #000000 solid_color
output HEADLESS-2 mode --custom 1280x720 position 1920 0 bg #000000 solid_color
)";

// Gives mode 0755. The execute bits are what lets another user enter a directory.
void make_readable_by_all(const std::filesystem::path& path) {
  using std::filesystem::perms;
  std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::group_exec |
                                         perms::others_read | perms::others_exec);
}

}  // namespace

WaylandDesktop::WaylandDesktop(Parts parts) {
  // sway runs as nobody when we are root: it must reach its configuration and our images.
  make_readable_by_all(root());
  for (const char* directory : {"home", "config", "data", "cache", "state", "runtime", "portals", "images"})
    std::filesystem::create_directory(root() / directory);
  make_readable_by_all(root() / "images");
  std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
  // The runtime directory is open to its owner alone and sway makes its sockets there, so the
  // owner has to be nobody when sway runs as nobody. If the change fails, the constructor stops
  // with running_ still false.
  if (::geteuid() == 0 && ::chown((root() / "runtime").c_str(), nobody, nobody) != 0) return;
  environment_ = {
      {"HOME", (root() / "home").string()},
      {"XDG_CONFIG_HOME", (root() / "config").string()},
      {"XDG_DATA_HOME", (root() / "data").string()},
      {"XDG_CACHE_HOME", (root() / "cache").string()},
      {"XDG_STATE_HOME", (root() / "state").string()},
      {"XDG_RUNTIME_DIR", (root() / "runtime").string()},
      {"XDG_SESSION_TYPE", "wayland"},
      {"XDG_CURRENT_DESKTOP", "sway"},
      // The dialogs' toolkit would start an accessibility bus of its own, which outlives the test.
      {"NO_AT_BRIDGE", "1"}};
  // The chain stops at the first step that fails, and running_ is then false. The bus comes first
  // because its address goes into environment_; the backend needs the compositor's display name.
  running_ = parts == Parts::CompositorOnly ? start_compositor()
                                            : start_bus() && start_compositor() && start_pipewire() &&
                                                  share_output("HEADLESS-1") && start_portal();
}

WaylandDesktop::~WaylandDesktop() = default;

SpawnedProcess::Environment WaylandDesktop::environment_with_path() const {
  // A copy: PATH is for the programs started here and does not show up in environment().
  auto environment = environment_;
  environment["PATH"] = inherited_path();
  return environment;
}

bool WaylandDesktop::start_bus() {
  auto bus = start_private_session_bus(root(), environment_with_path(), start_limit);
  if (!bus) return false;
  bus_ = std::move(bus->daemon);
  environment_["DBUS_SESSION_BUS_ADDRESS"] = bus->address;
  return true;
}

bool WaylandDesktop::start_compositor() {
  const auto configuration = root() / "sway.conf";
  std::ofstream(configuration) << sway_configuration;
  auto environment = environment_with_path();
  // Software drawing into memory, no devices: what a machine without a GPU or a seat can run.
  environment["WLR_BACKENDS"] = "headless";
  environment["WLR_HEADLESS_OUTPUTS"] = "2";
  environment["WLR_LIBINPUT_NO_DEVICES"] = "1";
  environment["WLR_RENDERER"] = "pixman";
  std::vector<std::string> argv = {"sway", "--config", configuration.string()};
  // setpriv changes the user and then becomes sway within the same process, so a signal sent
  // through compositor_ reaches sway itself.
  if (::geteuid() == 0)
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(nobody),
                               "--regid=" + std::to_string(nobody), "--clear-groups"});
  compositor_ = std::make_unique<SpawnedProcess>(argv, environment);
  const auto runtime = root() / "runtime";
  // Ready takes three things: the Wayland socket exists, the sway-ipc socket has been found and
  // sway answers a query on it. The search also stores sway_socket_, which sway_command needs from
  // then on.
  const bool ready = compositor_->started() && wait_until_started([&] {
                       if (!std::filesystem::exists(runtime / "wayland-1")) return false;
                       for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
                         if (entry.path().filename().string().starts_with("sway-ipc."))
                           sway_socket_ = entry.path();
                       }
                       return !sway_socket_.empty() && sway_command({"-t", "get_outputs"});
                     });
  if (!ready) return false;
  environment_["WAYLAND_DISPLAY"] = "wayland-1";
  return true;
}

bool WaylandDesktop::start_pipewire() {
  return start_media_services(
      environment_with_path(), root() / "runtime", [](auto argv) { return argv; }, start_limit, pipewire_,
      session_manager_);
}

bool WaylandDesktop::start_portal() {
  permission_store_ = start_permission_store(environment_with_path(), start_limit);
  if (!permission_store_) return false;
  // The qualified name picks the free function; unqualified it would find this member.
  portal_ = qx_remote_test::start_portal(environment_with_path(), root() / "portals",
                                         "/usr/share/xdg-desktop-portal/portals/wlr.portal", start_limit);
  return portal_ != nullptr;
}

// The file is overwritten for each start, and the backend gets its path on the command line. True
// means the process started and its bus name had an owner within start_limit.
bool WaylandDesktop::start_backend(const std::string& configuration) {
  const auto file = root() / "xdpw.conf";
  std::ofstream(file) << configuration;
  auto environment = environment_with_path();
  environment["LD_PRELOAD"] = QX_SCREENCOPY_SHIM;
  // A fresh backend replaces the running one; the portal follows the name to it.
  backend_.reset();
  backend_ = std::make_unique<SpawnedProcess>(
      std::vector<std::string>{"/usr/libexec/xdg-desktop-portal-wlr", "--replace", "--loglevel=INFO",
                               "--config=" + file.string()},
      environment);
  return backend_->started() &&
         bus_name_owned(environment_with_path(), "org.freedesktop.impl.portal.desktop.wlr", start_limit);
}

// With chooser_type=none nothing is asked and output_name decides: "HEADLESS-2" gives the line
// output_name=HEADLESS-2.
bool WaylandDesktop::share_output(const std::string& output) {
  return start_backend("[screencast]\nchooser_type=none\noutput_name=" + output + "\n");
}

bool WaylandDesktop::cancel_chooser() {
  // A picker that ends without a choice, as when the person closes it.
  return start_backend("[screencast]\nchooser_type=dmenu\nchooser_cmd=false\n");
}

// The words follow swaymsg's own options, so they can be a sway command or further options such as
// -t get_outputs. swaymsg exits with a non-zero status when sway refuses the command, which makes
// the result false.
bool WaylandDesktop::sway_command(const std::vector<std::string>& command) const {
  std::vector<std::string> argv = {"swaymsg", "--socket", sway_socket_.string()};
  argv.insert(argv.end(), command.begin(), command.end());
  return run_to_completion(argv, environment_with_path(), 10s).status == 0;
}

bool WaylandDesktop::show_image(const std::string& output, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint32_t> pixels) {
  // A wrong pixel count is refused before a file is made. The size_t keeps the product from
  // wrapping at 32 bits.
  if (pixels.size() != std::size_t{width} * height) return false;
  // A new file each time: the compositor starts a new background program for it, which redraws.
  const auto file = root() / "images" / ("image" + std::to_string(++images_shown_) + ".ppm");
  {
    // The inner block closes the file before sway is told about it, so its content has been
    // written out by then.
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    std::vector<char> bytes(pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      // Binary PPM takes red, green, blue: 0x123456 becomes the bytes 12, 34 and 56 in
      // hexadecimal.
      bytes[i * 3] = static_cast<char>(pixels[i] >> 16);
      bytes[i * 3 + 1] = static_cast<char>(pixels[i] >> 8);
      bytes[i * 3 + 2] = static_cast<char>(pixels[i]);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::filesystem::permissions(file,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // "center" draws the image unscaled, so every pixel reaches the screen as it is.
  return sway_command({"output", output, "bg", file.string(), "center"});
}

void WaylandDesktop::kill_compositor() {
  // compositor_ is null if the bus did not start.
  if (compositor_) compositor_->kill();
}

void WaylandDesktop::pause_compositor() {
  // A stopped process keeps its sockets open, so clients see silence rather than a lost
  // connection.
  if (compositor_) compositor_->send_signal(SIGSTOP);
}

void WaylandDesktop::resume_compositor() {
  if (compositor_) compositor_->send_signal(SIGCONT);
}

bool WaylandDesktop::configure_output(const std::string& output, const std::vector<std::string>& settings) {
  std::vector<std::string> command = {"output", output};
  command.insert(command.end(), settings.begin(), settings.end());
  return sway_command(command);
}

std::string WaylandDesktop::logs() const {
  return process_logs({{"sway", compositor_.get()},
                       {"pipewire", pipewire_.get()},
                       {"wireplumber", session_manager_.get()},
                       {"backend", backend_.get()},
                       {"portal", portal_.get()}});
}

}  // namespace qx_remote_test
