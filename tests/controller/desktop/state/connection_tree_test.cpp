// The connection tree's walk and the device panel's rules, without a window.
#include <gtest/gtest.h>

#include "controller/desktop/state/connection_tree.hpp"
#include "tests/controller/desktop/state/desktop_app_fixture.hpp"

namespace {

using namespace qx_remote_test;
using qx_remote_client_core::api::AddressBook;

// The last member is 0 for every folder, so only the position in book.groups can decide the order
// a test expects.
AddressBookGroup folder(std::string id, std::optional<std::string> parent = std::nullopt) {
  return {id, "name of " + id, std::move(parent), 0};
}

// Online and controllable by default, so a test switches off just the property it is about.
AddressBookDevice device(std::string id, std::optional<std::string> group = std::nullopt,
                         bool online = true) {
  AddressBookDevice d;
  d.public_id = std::move(id);
  // Reads d.public_id, not id, which was moved from on the line above.
  d.display_name = "display " + d.public_id;
  d.platform = "linux";
  d.last_seen_at = "2026-12-15T10:00:00Z";
  d.controllable = true;
  d.online = online;
  d.group_id = std::move(group);
  return d;
}

// Writes the walk down as text: "d:<id>" rows, "[<id>" ... "]" around open folders.
struct RecordingDrawer final : TreeDrawer {
  bool device_row(const AddressBookDevice& d, bool selected) override {
    drawn.push_back("d:" + d.public_id + (selected ? "*" : ""));
    return d.public_id == click_device;
  }
  // The title click is reported separately from the return value, so a closed folder can be
  // clicked too. Returning false tells the walk to skip the content, and the expected rows then
  // hold no closing "]".
  bool open_folder(const AddressBookGroup& g, bool& title_clicked) override {
    drawn.push_back("[" + g.id);
    title_clicked = g.id == click_folder;
    if (closed.contains(g.id)) drawn.push_back("(closed)");
    return !closed.contains(g.id);
  }
  void close_folder() override { drawn.push_back("]"); }

  std::vector<std::string> drawn;
  std::set<std::string> closed;
  std::string click_device;
  std::string click_folder;
};

using Rows = std::vector<std::string>;

TEST(ConnectionTree, DrawsRootDevicesThenFoldersInBookOrderWithNesting) {
  AddressBook book;
  book.groups = {folder("g2"), folder("g1"), folder("g1a", "g1"), folder("orphan", "missing")};
  book.devices = {device("d-in-g1a", "g1a"), device("d-root"), device("d-in-g2", "g2"),
                  device("d-nowhere", "missing")};
  RecordingDrawer drawer;
  draw_tree(drawer, book, std::string("d-in-g2"));
  // g2 comes before g1 as in the book, and the star marks the selected device. The folder and the
  // device that name a missing parent are not drawn at all, not even at the root.
  EXPECT_EQ(drawer.drawn,
            (Rows{"d:d-root", "[g2", "d:d-in-g2*", "]", "[g1", "[g1a", "d:d-in-g1a", "]", "]"}));
}

TEST(ConnectionTree, ClosedFolderHidesItsContent) {
  AddressBook book;
  book.groups = {folder("g1"), folder("g1a", "g1")};
  book.devices = {device("d", "g1a")};
  RecordingDrawer drawer;
  drawer.closed = {"g1"};
  draw_tree(drawer, book, std::nullopt);
  // Neither the nested folder nor the device in it appears, since the walk does not go below a
  // closed folder.
  EXPECT_EQ(drawer.drawn, (Rows{"[g1", "(closed)"}));
}

TEST(ConnectionTree, ParentLoopsDrawEachFolderAtMostOnce) {
  AddressBook book;
  // A folder that is its own parent, a pair pointing at each other, and a repeated id that
  // makes a folder its own child: none may recurse without end.
  book.groups = {folder("self", "self"), folder("a", "b"), folder("b", "a"), folder("x"), folder("x", "x")};
  book.devices = {device("d", "x")};
  RecordingDrawer drawer;
  draw_tree(drawer, book, std::nullopt);
  // self, a and b cannot be reached from the root, so they never appear. The first x is a root
  // folder; the second names x as its parent, but that id has been drawn already and is not
  // entered again.
  EXPECT_EQ(drawer.drawn, (Rows{"[x", "d:d", "]"}));
}

TEST(ConnectionTree, SelectionRulesLetAFolderClickWin) {
  AppFixture f;
  f.app.address_book.groups = {folder("g1")};
  auto aliased = device("d1", "g1");
  aliased.alias = "Reception";
  f.app.address_book.devices = {aliased};
  // The input request and the folder selection are set beforehand, so the checks below prove that
  // selecting a device clears both.
  f.app.request_input = true;
  f.app.selected_folder = "g1";

  apply_tree_clicks(f.app, {"d1", std::nullopt});
  EXPECT_EQ(f.app.selected_device, "d1");
  EXPECT_FALSE(f.app.selected_folder);
  EXPECT_FALSE(f.app.request_input);
  EXPECT_EQ(f.app.alias_input, "Reception");
  // Selecting a device also fills the panel's edit fields from its alias and its folder.
  EXPECT_EQ(f.app.placement_folder, "g1");
  EXPECT_EQ(shown_name(*selected_device(f.app)), "Reception");

  // Both clicks arrive together: the folder becomes the selection and the device selection is
  // dropped.
  apply_tree_clicks(f.app, {"d1", "g1"});
  EXPECT_EQ(f.app.selected_folder, "g1");
  EXPECT_FALSE(f.app.selected_device);
  EXPECT_EQ(selected_device(f.app), nullptr);
}

TEST(ConnectionTree, RowTextAndTooltip) {
  auto d = device("ABC-123", std::nullopt, false);
  d.controllable = false;
  // Without an alias the row shows the display name; once an alias is set below, it takes that
  // place.
  EXPECT_EQ(device_row_text(d), "○ display ABC-123 — Offline  [ABC-123]");
  EXPECT_EQ(device_row_tooltip(d),
            "Platform: linux\nLast seen: 2026-12-15T10:00:00Z\nPaired as controller; not remotely "
            "controllable from "
            "this device");
  d.online = true;
  d.alias = "Desk";
  EXPECT_EQ(device_row_text(d), "● Desk — Online  [ABC-123]");
}

TEST(PairByCode, NormalisesOrExplainsWithoutSending) {
  struct Case {
    std::string typed;
    bool enabled;
    std::optional<std::string> claimed;
  };
  // Blank input disables the button. Spaces are removed, also between the digits, but letters or
  // hyphens leave the button enabled and lead to the help text, with no command sent.
  const Case cases[] = {
      {"   ", false, std::nullopt},
      {" 1234 5678 ", true, "12345678"},
      {"ABC-123-456D", true, std::nullopt},
      {"1234-5678", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    AppFixture f;
    f.app.pair_code_input = c.typed;
    EXPECT_EQ(can_pair(f.app), c.enabled);
    if (!c.enabled) continue;
    press_pair(f.app);
    const auto sent = f.sent();
    if (c.claimed) {
      ASSERT_EQ(sent.size(), 1U);
      EXPECT_EQ(std::get<command::ClaimPairingCode>(sent[0]).code, *c.claimed);
      EXPECT_TRUE(f.app.pair_code_input.empty());
      EXPECT_FALSE(f.app.pair_error);
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(f.app.pair_error, std::string(pairing_code_help));
      EXPECT_EQ(f.app.pair_code_input, c.typed) << "kept for correction";
      // Editing the input clears the error, so the help text does not outlast the text it was
      // about.
      pair_input_changed(f.app);
      EXPECT_FALSE(f.app.pair_error);
    }
  }
}

TEST(FolderCreation, GoesUnderTheSelectedFolderOrTheRoot) {
  AppFixture f;
  f.app.folder_name_input = "  ";
  EXPECT_FALSE(can_add_folder(f.app));
  f.app.folder_name_input = " Branch office ";
  press_add_folder(f.app);
  // Set only after the first press, so the first folder goes to the root and the second below g1.
  f.app.selected_folder = "g1";
  f.app.folder_name_input = "Tills";
  press_add_folder(f.app);
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 2U);
  const auto& root = std::get<command::CreateGroup>(sent[0]);
  EXPECT_EQ(root.name, "Branch office");
  EXPECT_FALSE(root.parent_group_id);
  EXPECT_EQ(std::get<command::CreateGroup>(sent[1]).parent_group_id, "g1");
  EXPECT_TRUE(f.app.folder_name_input.empty());
}

TEST(DevicePanel, SessionRequestNeedsAnOnlineControllableDeviceAndNoSession) {
  AppFixture f;
  auto d = device("T1");
  // The odd casing shows that the platform name is compared without regard to case.
  d.platform = "WinDows";
  EXPECT_TRUE(offers_input_request(d));
  EXPECT_FALSE(offers_input_request(device("L1")));
  auto capable = device("L2");
  capable.accepts_remote_input = true;
  EXPECT_TRUE(offers_input_request(capable)) << "a Linux target that said it can take input";
  f.app.request_input = true;
  ASSERT_TRUE(can_request_session(f.app, d));
  request_session(f.app, d);
  EXPECT_TRUE(f.app.session_busy);
  EXPECT_FALSE(can_request_session(f.app, d)) << "every request button waits for the session";
  // This second call must send nothing while the session is busy, which is why exactly one command
  // is expected.
  request_session(f.app, d);
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& connect = std::get<command::ConnectTarget>(sent[0]);
  EXPECT_EQ(connect.target_public_id, "T1");
  EXPECT_TRUE(connect.request_input);

  // A fresh state is needed: the first one is busy and would refuse these devices whatever their
  // own properties.
  AppFixture g;
  auto offline = device("T2", std::nullopt, false);
  EXPECT_FALSE(can_request_session(g.app, offline));
  auto uncontrollable = device("T3");
  uncontrollable.controllable = false;
  EXPECT_FALSE(can_request_session(g.app, uncontrollable));
}

TEST(DevicePanel, SavePlacementSendsTrimmedAliasAndFolder) {
  AppFixture f;
  f.app.address_book.groups = {folder("g1")};
  const auto d = device("T1");
  // An alias of spaces only is sent as no alias, and without a chosen folder the device goes to
  // the root.
  f.app.alias_input = "   ";
  EXPECT_EQ(placement_folder_name(f.app), "Root");
  save_placement(f.app, d);
  f.app.alias_input = " Till 2 ";
  f.app.placement_folder = "g1";
  EXPECT_EQ(placement_folder_name(f.app), "name of g1");
  save_placement(f.app, d);
  // A folder id that is not in the address book is shown as Root. Nothing is saved for it, so two
  // commands remain.
  f.app.placement_folder = "gone";
  EXPECT_EQ(placement_folder_name(f.app), "Root");
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 2U);
  const auto& first = std::get<command::MoveDevice>(sent[0]);
  EXPECT_FALSE(first.alias);
  EXPECT_FALSE(first.group_id);
  const auto& second = std::get<command::MoveDevice>(sent[1]);
  EXPECT_EQ(second.alias, "Till 2");
  EXPECT_EQ(second.group_id, "g1");
}

}  // namespace
