#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/api/api_client.hpp"
#include "client_core/store/device_record.hpp"
#include "tests/support/secret_service_session.hpp"
#include "tests/support/spawned_process.hpp"
#include "tests/support/xvfb_display.hpp"

namespace qx_remote_test {

// Where the dashboard's widgets are, in points from the window's top-left corner. The layout is
// fixed: fixed fonts, fixed window size, and the same texts in every run.
struct Spot {
  int x;
  int y;
};

namespace dashboard_spots {
inline constexpr Spot legal_checkbox{35, 261};
inline constexpr Spot accept_button{98, 290};
inline constexpr Spot register_name{150, 212};
inline constexpr Spot register_button{410, 212};
inline constexpr Spot generate_code{282, 92};
inline constexpr Spot pair_code_input{85, 589};
inline constexpr Spot pair_button{190, 589};
inline constexpr Spot folder_input{110, 639};
inline constexpr Spot add_folder_button{240, 639};
inline constexpr Spot first_tree_row{150, 212};
inline constexpr Spot first_folder_marker{15, 210};
inline constexpr Spot request_button{485, 334};
// The device panel of a target that offers control: the input checkbox, and the request button below
// its note.
inline constexpr Spot control_checkbox{413, 313};
inline constexpr Spot request_control_button{485, 363};
// Beside the tree: the choice of this device's own session history instead of the selected device.
inline constexpr Spot session_history_choice{577, 156};
// The live view's toolbar with the synthetic target's texts ("Source 320×180", "Target v0.5.10").
inline constexpr Spot stop_button{867, 160};
inline constexpr Spot stop_button_from{820, 150};
inline constexpr Spot stop_button_to{915, 172};
// The target's own window while it is being viewed: the banner's "Stop sharing now".
inline constexpr Spot stop_sharing_button{585, 33};
}  // namespace dashboard_spots

// Colours (0xRRGGBB) that tell the dashboard's states apart in a screenshot.
namespace dashboard_colours {
inline constexpr std::uint32_t background = 0xE2E9EF;
inline constexpr std::uint32_t live_view_backdrop = 0xE2E8ED;
inline constexpr std::uint32_t online_green = 0x169B62;
inline constexpr std::uint32_t code_green = 0x00664F;
inline constexpr std::uint32_t pairing_panel = 0xEBF7F4;
inline constexpr std::uint32_t banner_red = 0x772A23;
inline constexpr std::uint32_t text_selection = 0x9FDAC9;
}  // namespace dashboard_colours

inline constexpr int dashboard_width = 1120;
inline constexpr int dashboard_height = 740;

// Polls `condition` every 200 ms until it holds (true) or `limit` has passed (false).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// One real qx_remote process with its dashboard window on a test display, using the given keyring
// and its own identity file, driven with xdotool as a user would. The window is placed `left`
// points from the screen's left edge; the constructor returns once it has drawn its first state.
class RunningDashboard {
 public:
  RunningDashboard(const XvfbDisplay& display, const SecretServiceSession& keyring,
                   std::filesystem::path identity, int left, std::vector<std::string> arguments = {},
                   SpawnedProcess::Environment extra_environment = {});
  RunningDashboard(const RunningDashboard&) = delete;
  RunningDashboard& operator=(const RunningDashboard&) = delete;

  SpawnedProcess& process() { return *process_; }
  const std::string& window() const { return window_; }
  // Both outputs, for a failure message.
  std::string output() const;

  void click(Spot spot);
  // Clicks into an input, empties it and types the text.
  void type_into(Spot spot, const std::string& text);
  // The same for a field that already holds text (the registration name is filled in): waits until
  // the field shows its whole text selected before replacing it. A loaded window may take the click
  // some frames after the keys that follow it, and a lost "select all" would leave the new text
  // inserted where the click put the cursor.
  void replace_text(Spot spot, const std::string& text);
  // The window's pixels (0xRRGGBB), row after row; kept as `<directory>/<name>.ppm` when a
  // directory is given.
  std::vector<std::uint32_t> screenshot(const std::filesystem::path& directory = {},
                                        const std::string& name = {});
  // How many pixels of the window inside the rectangle satisfy `wanted`.
  std::size_t pixels_matching(const std::function<bool(std::uint32_t)>& wanted, Spot from, Spot to);
  std::size_t pixels_of(std::uint32_t colour, Spot from, Spot to);

  // The identity this instance stored, read from its keyring; empty when there is none yet.
  qx_remote_client_core::store::DeviceRecord record() const;

  // Accepts the legal terms and registers under `name`, as a user does on first start; screenshots
  // go to `directory` with the prefix.
  void accept_and_register(const std::string& name, const std::filesystem::path& directory,
                           const std::string& shot_prefix);

  // The one-time code that the pairing panel shows, read off the window as its user reads it;
  // empty while there is none.
  std::string shown_pairing_code();

  // The live view shows a picture: its backdrop fills the area below the toolbar.
  bool shows_live_view();
  // The target's own window shows its red sharing banner.
  bool shows_sharing_banner();
  // Sanitizer findings in the process's standard error, empty when there are none.
  std::string sanitizer_findings() const;
  // Closes the window as a user does (the window manager's close button) and waits for the program
  // to end, leak check included; its exit status, or nothing when it was still running at `limit`.
  std::optional<int> close(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  const XvfbDisplay& display_;
  const SecretServiceSession& keyring_;
  std::filesystem::path identity_;
  int left_;
  std::unique_ptr<SpawnedProcess> process_;
  std::string window_;
};

// Registers a device with the control plane as its dashboard would, terms accepted, and stores
// its identity in that keyring at `<keyring root>/device.identity`, where a dashboard started on it
// finds it.
qx_remote_client_core::store::DeviceRecord enrol_device(const qx_remote_client_core::api::ApiClient& api,
                                                        const SecretServiceSession& keyring,
                                                        const std::string& name);

// Yes in a consent dialog, clicked as a user would; fails the test when the dialog stays open.
void answer_yes(const XvfbDisplay& display, const std::string& dialog);
// "View and control" in the consent dialog of a request for control, clicked the same way.
void answer_view_and_control(const XvfbDisplay& display, const std::string& dialog);
// The rightmost button at a dialog's bottom edge, clicked as a user would.
void click_rightmost_answer(const XvfbDisplay& display, const std::string& dialog);

inline constexpr const char* consent_dialog_title = "qx_remote screen sharing request";

}  // namespace qx_remote_test
