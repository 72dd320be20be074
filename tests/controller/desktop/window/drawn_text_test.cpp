// What the dashboard draws as text, read back through the toolkit's own text capture (its copy to
// the clipboard) while one real frame is drawn without a native window. Outside texts must reach the screen
// whole and as text: the toolkit reads "##" and "###" in a label as the start of an id and hides the rest,
// and a format string would read "%s" and "%n".
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "controller/desktop/window/dashboard_view.hpp"
#include "tests/controller/desktop/state/desktop_app_fixture.hpp"

namespace {

using namespace qx_remote_test;
using qx_remote_client_core::api::AddressBook;
using qx_remote_client_core::api::AddressBookDevice;

FrameInput frame_input(const AppFixture& f) {
  FrameInput input;
  input.now = f.now;
  return input;
}

// A toolkit context with its built-in font, drawing into nothing.
class HeadlessToolkit {
 public:
  HeadlessToolkit() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = {1120, 740};
    io.DeltaTime = 1.0F / 60;
    io.ClipboardUserData = &captured_;
    io.SetClipboardTextFn = [](void* captured, const char* text) {
      *static_cast<std::string*>(captured) = text;
    };
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessToolkit() { ImGui::DestroyContext(); }
  HeadlessToolkit(const HeadlessToolkit&) = delete;
  HeadlessToolkit& operator=(const HeadlessToolkit&) = delete;

  // The lines of text that one frame of the dashboard drew (after a first frame that lays it out).
  std::vector<std::string> drawn_lines(AppFixture& f) {
    draw(f);
    ImGui::NewFrame();
    ImGui::LogToClipboard();
    (void)draw_frame(f.app, Fonts{}, f.port, frame_input(f));
    ImGui::LogFinish();
    ImGui::Render();
    std::istringstream captured(captured_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(captured, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string captured_;

  void draw(AppFixture& f) {
    ImGui::NewFrame();
    (void)draw_frame(f.app, Fonts{}, f.port, frame_input(f));
    ImGui::Render();
  }
};

AddressBookDevice device(std::string id, std::string name, bool online = true) {
  AddressBookDevice d;
  d.public_id = std::move(id);
  d.display_name = std::move(name);
  d.platform = "linux";
  d.last_seen_at = "2026-12-15T10:00:00Z";
  d.controllable = true;
  d.online = online;
  return d;
}

std::size_t lines_containing(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

TEST(DrawnText, TreeRowsDeviceDetailsAndFolderChoiceShowOutsideNamesWholeOnOneLine) {
  AppFixture f;
  f.apply(event::IdentityLoaded{"ABC-123-456D", true});
  AddressBook book;
  book.groups = {{"g1", "Branch##hidden", std::nullopt, 0}, {"g2", "Tills###id", std::nullopt, 1}};
  // A target that names itself after another device's row, to be listed as online under that
  // device's id with its own status and id hidden.
  book.devices = {device("QQQ-111-222Z", "Payroll PC — Online  [ABC-123-456D]##", false),
                  device("FMT-222-333F", "Format %s %n %d"), device("NLN-333-444N", "Line one\nLine two"),
                  device("RTL-444-555R", "Helpdesk \u202E.neercs"), device("ALS-555-666A", "whatever")};
  book.devices[4].alias = "Alias###with id";
  book.devices[4].group_id = "g1";
  f.apply(event::AddressBookLoaded{book});
  f.app.selected_device = "ALS-555-666A";
  f.app.placement_folder = "g1";

  HeadlessToolkit toolkit;
  const std::vector<std::string> lines = toolkit.drawn_lines(f);
  const struct {
    const char* what;
    std::string row;
  } rows[] = {
      {"forged row", "○ Payroll PC — Online  [ABC-123-456D]## — Offline  [QQQ-111-222Z]"},
      {"format directives", "● Format %s %n %d — Online  [FMT-222-333F]"},
      {"line break", "● Line one Line two — Online  [NLN-333-444N]"},
      {"right-to-left override", "● Helpdesk .neercs — Online  [RTL-444-555R]"},
      {"alias with an id", "● Alias###with id — Online  [ALS-555-666A]"},
      {"folder", "▾  Branch##hidden"},
      {"folder with an id", "▾  Tills###id"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(lines_containing(lines, row.row), 1U) << row.what << "\n" << joined(lines);
  // The selected device's heading and the closed folder choice beside "Folder".
  EXPECT_EQ(lines_containing(lines, "Alias###with id"), 2U) << joined(lines);
  EXPECT_EQ(lines_containing(lines, "Branch##hidden"), 2U) << joined(lines);
  EXPECT_EQ(joined(lines).find("\u202E"), std::string::npos);
}

// The history's names come from the control plane and its errors from the controller and the
// network: each row shows them whole, as text.
TEST(DrawnText, SessionHistoryShowsOutsideTextsWholeAsText) {
  namespace store = qx_remote_client_core::store;
  AppFixture f;
  f.apply(event::IdentityLoaded{"ABC-123-456D", true});
  show_session_history(f.app, true);
  const auto entry = [](std::string name, store::HistoryEntry::Record what) {
    return store::HistoryEntry{
        1'797'413'400,  "s-1", std::move(name), "HTY-192-384P", store::RequestedAccess::Screen,
        std::move(what)};
  };
  f.apply(event::SessionHistoryLoaded{
      {entry("Branch##hidden", store::ConsentDecision{store::ConsentAnswer::Declined}),
       entry("Tills###id \u202E%s %n",
             store::SessionRun{1'797'413'460, store::SessionEnd::Error, "boom###id %n", "", "", 0})},
      "/home/ana/.config/qx_remote",
      std::nullopt});

  HeadlessToolkit toolkit;
  const std::vector<std::string> lines = toolkit.drawn_lines(f);
  for (const char* shown :
       {"Session history", "Open folder", "Clear history…", "Branch##hidden (HTY-192-384P)",
        "Tills###id %s %n (HTY-192-384P)", "ended by an error: boom###id %n",
        "Kept on this device in /home/ana/.config/qx_remote"})
    EXPECT_GE(lines_containing(lines, shown), 1U) << shown << "\n" << joined(lines);
  EXPECT_EQ(joined(lines).find("\u202E"), std::string::npos);
  EXPECT_GE(count_of<command::LoadSessionHistory>(f.sent()), 1U) << "the panel asks for its entries";
}

}  // namespace
