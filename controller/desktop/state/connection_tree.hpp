#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/desktop/state/desktop_app.hpp"

namespace qx_remote_controller::desktop {

using qx_remote_client_core::api::AddressBookDevice;
using qx_remote_client_core::api::AddressBookGroup;

inline constexpr std::string_view pairing_code_help =
    "Enter the 8-digit one-time code shown on the target. A device ID such as ABC-123-456D is not a "
    "pairing code.";

// What the tree's drawing needs from the toolkit; the walk itself (order, nesting, the guard
// against parent loops) is plain logic.
class TreeDrawer {
 public:
  virtual ~TreeDrawer() = default;
  // One device row; whether it was clicked in this frame.
  virtual bool device_row(const AddressBookDevice& device, bool selected) = 0;
  // A folder's collapsing section: whether it is open (then `close_folder` follows its body);
  // `title_clicked` tells whether its title was clicked in this frame.
  virtual bool open_folder(const AddressBookGroup& folder, bool& title_clicked) = 0;
  virtual void close_folder() = 0;
};

// What was clicked in the tree during one frame; a later click overwrites an earlier one.
struct TreeClicks {
  std::optional<std::string> device;
  std::optional<std::string> folder;
};

// Draws the folders whose parent is `parent` (none: the root level) with their devices and
// sub-folders. Each folder id is drawn at most once per frame (`drawn`), so a parent chain that
// loops back cannot recurse without end.
void draw_group_tree(TreeDrawer& drawer, const std::optional<std::string>& parent,
                     const std::vector<AddressBookGroup>& groups,
                     const std::vector<AddressBookDevice>& devices,
                     const std::optional<std::string>& selected_device, TreeClicks& clicks,
                     std::set<std::string>& drawn);
// The whole tree: root devices, then the root folders.
TreeClicks draw_tree(TreeDrawer& drawer, const qx_remote_client_core::api::AddressBook& book,
                     const std::optional<std::string>& selected_device);
// The selection rules after the tree was drawn: device first, then folder, so a folder wins.
void apply_tree_clicks(DesktopApp& app, const TreeClicks& clicks);

// The texts of the tree and the device panel. Names, ids and the other members of the address
// book are the control plane's (a device chose its own display name) and go in as display text:
// one line each, of bounded length, with nothing that reorders what is around it.

// The name shown for a device: its alias, else its display name.
std::string shown_name(const AddressBookDevice& device);
// "● name — Online  [public id]" of the tree row.
std::string device_row_text(const AddressBookDevice& device);
std::string device_row_tooltip(const AddressBookDevice& device);
std::string shown_folder_name(const AddressBookGroup& folder);
// "▾  name" of a folder's row.
std::string folder_row_text(const AddressBookGroup& folder);
// The device of the book that is selected, if any.
const AddressBookDevice* selected_device(const DesktopApp& app);

// Typing in the pair-by-code input clears its error.
void pair_input_changed(DesktopApp& app);
bool can_pair(const DesktopApp& app);
void press_pair(DesktopApp& app);
bool can_add_folder(const DesktopApp& app);
void press_add_folder(DesktopApp& app);

// Only a Windows target can be asked for input; for any other the checkbox is forced off.
bool offers_input_request(const AddressBookDevice& device);
// The small text under the input checkbox (or in its place when the device offers no input).
std::string_view input_request_note(const AddressBookDevice& device);
bool can_request_session(const DesktopApp& app, const AddressBookDevice& device);
void request_session(DesktopApp& app, const AddressBookDevice& device);
// The folder selector's closed text: the placement folder's name, or "Root".
std::string placement_folder_name(const DesktopApp& app);
void save_placement(const DesktopApp& app, const AddressBookDevice& device);

}  // namespace qx_remote_controller::desktop
