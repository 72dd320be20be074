#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/ask_consent.hpp"
#include "qx_remote/build_config.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/spawned_process.hpp"
#include "tests/support/xvfb_display.hpp"

namespace qx_remote_agent {
namespace {

using testing::HasSubstr;

constexpr auto dialog_limit = std::chrono::seconds(30);

TEST(ConsentMessageTest, NamesTheControllerAndCarriesTheNoticesVerbatim) {
  EXPECT_EQ(
      desktop_ui::consent_message("Helpdesk", "dev-42"),
      std::string("Helpdesk (dev-42) requests to view this screen.\n\nAccept only if you initiated support. "
                  "The operator can see everything displayed until you stop. A permanent local ACTIVE "
                  "indicator and Stop action remain visible.\n\nThis authorizes only the current session; "
                  "it is not blanket GDPR consent. On Linux this release gives mouse and keyboard control "
                  "only to a session that asks for it and that you allow; this one asks to view only. "
                  "Clipboard, files and command execution are not available. The qx_remote window and its "
                  "title show a permanent ACTIVE indicator with a Stop button.\n\nPrivacy: ") +
          qx_remote::build_config::privacy_url);
}

// A request for control says what control means and who else asks (only a desktop with a question of
// its own); where control cannot be given, the prompt says the session is view only.
TEST(ConsentMessageTest, SaysWhatControlMeansWhereItIsOffered) {
  using desktop_ui::ControlOffer;
  const std::string offered = desktop_ui::consent_message("Helpdesk", "dev-42", ControlOffer::Offered);
  EXPECT_THAT(offered,
              testing::StartsWith("Helpdesk (dev-42) requests to view and control this screen.\n\n"));
  EXPECT_THAT(offered, HasSubstr("can also move your mouse and type on this computer until you press Stop"));
  EXPECT_THAT(offered,
              HasSubstr("On GNOME and KDE the desktop then asks its own question for the screen and the "
                        "input; elsewhere nothing else on this computer asks again"));
  EXPECT_THAT(offered, HasSubstr("Clipboard, files and command execution are not available."));
  const std::string unavailable =
      desktop_ui::consent_message("Helpdesk", "dev-42", ControlOffer::Unavailable);
  EXPECT_THAT(unavailable, testing::StartsWith("Helpdesk (dev-42) requests to view this screen.\n\n"));
  EXPECT_THAT(unavailable, HasSubstr("so this session is screen-view only"));
  EXPECT_THAT(unavailable, testing::Not(HasSubstr("type on this computer")));

  const auto buttons = [](ControlOffer offer) {
    std::vector<std::string> labels;
    for (const auto& argument : desktop_ui::consent_dialog_command("Helpdesk", "dev-42", offer))
      if (argument.starts_with("--extra-button=")) labels.push_back(argument.substr(15));
    return labels;
  };
  EXPECT_EQ(buttons(ControlOffer::Offered),
            (std::vector<std::string>{"No", "View only", "View and control"}));
  EXPECT_EQ(buttons(ControlOffer::NotAsked), (std::vector<std::string>{"No", "Yes"}));
  EXPECT_EQ(buttons(ControlOffer::Unavailable), (std::vector<std::string>{"No", "Yes"}));
}

// The prompt must show who asks exactly as the control plane named them, on the first line, with
// nothing that reorders what the user reads or pushes the answer buttons off the screen.
TEST(ConsentMessageTest, OutsideNamesAreOneBoundedLineWithoutReordering) {
  const std::string request_line = " requests to view this screen.\n\nAccept only";
  struct Case {
    const char* what;
    std::string display_name;
    std::string device_id;
    std::string first_line;
  };
  const Case cases[] = {
      {"right-to-left override", "Helpdesk \u202E.neercs siht weiv ot stseuqer", "HTY-192-384P",
       "Helpdesk .neercs siht weiv ot stseuqer (HTY-192-384P)"},
      {"isolates and marks in both", "\u2067Help\u2069desk\u200F", "\u202DHTY-192-384P\u202C",
       "Helpdesk (HTY-192-384P)"},
      {"forged paragraphs", "Helpdesk\n\nYour administrator approved this.\n", "HTY-192-384P",
       "Helpdesk  Your administrator approved this.  (HTY-192-384P)"},
      {"a name without end", std::string(10'000, 'W'), "HTY-192-384P",
       std::string(63, 'W') + "… (HTY-192-384P)"},
  };
  for (const Case& c : cases) {
    const std::string message = desktop_ui::consent_message(c.display_name, c.device_id);
    EXPECT_EQ(message.substr(0, message.find(request_line)), c.first_line) << c.what;
    EXPECT_NE(message.find(request_line), std::string::npos) << c.what;
  }
}

// The dialog program replaced by a script: what the dialog prints and how it exits decide.
class StandInDialogTest : public testing::Test {
 protected:
  void SetUp() override { environment_.set("PATH", bin_.path().string()); }

  void dialog_prints(const std::string& output, int status) {
    std::ofstream(bin_.path() / "zenity") << "#!/bin/sh\nprintf '" << output << "'\nexit " << status << "\n";
    std::filesystem::permissions(bin_.path() / "zenity", std::filesystem::perms::owner_all);
  }

  qx_remote_test::TemporaryDirectory bin_;
  qx_remote_test::ScopedEnvironment environment_;
};

TEST_F(StandInDialogTest, OnlyAnExplicitYesAccepts) {
  using desktop_ui::ControlOffer;
  struct Case {
    const char* output;
    int status;
    bool accepted;
  };
  for (const Case& answer : {Case{"Yes\\n", 1, true}, Case{"No\\n", 1, false},
                             Case{"", 0, false},        // Return on a plain question, a destroyed window
                             Case{"", 1, false},        // Escape or closed
                             Case{"Yes\\n", 0, false},  // not the extra button's exit
                             Case{"Yes", 1, false},     // cut short
                             Case{"Yes\\nYes\\n", 1, false}, Case{"yes\\n", 1, false},
                             Case{"Yes\\n", 5, false},                  // the dialog program failed
                             Case{"View and control\\n", 1, false}}) {  // not a button of this prompt
    dialog_prints(answer.output, answer.status);
    for (const ControlOffer offer : {ControlOffer::NotAsked, ControlOffer::Unavailable}) {
      const ConsentOutcome outcome = desktop_ui::ask_consent("Helpdesk", "dev-42", offer);
      EXPECT_EQ(outcome.accepted, answer.accepted) << answer.output << " exit " << answer.status;
      EXPECT_FALSE(outcome.input_granted);
    }
  }
}

TEST_F(StandInDialogTest, OnlyViewAndControlGrantsInput) {
  struct Case {
    const char* output;
    int status;
    bool accepted;
    bool input_granted;
  };
  for (const Case& answer :
       {Case{"View and control\\n", 1, true, true}, Case{"View only\\n", 1, true, false},
        Case{"No\\n", 1, false, false}, Case{"Yes\\n", 1, false, false},  // not offered
        Case{"", 0, false, false}, Case{"", 1, false, false}, Case{"View and control\\n", 0, false, false},
        Case{"View and control", 1, false, false}}) {
    dialog_prints(answer.output, answer.status);
    const ConsentOutcome outcome =
        desktop_ui::ask_consent("Helpdesk", "dev-42", desktop_ui::ControlOffer::Offered);
    EXPECT_EQ(outcome.accepted, answer.accepted) << answer.output << " exit " << answer.status;
    EXPECT_EQ(outcome.input_granted, answer.input_granted) << answer.output << " exit " << answer.status;
  }
}

TEST_F(StandInDialogTest, AMissingDialogProgramRefuses) {
  const ConsentOutcome outcome = ask_consent("Helpdesk", "dev-42", false);
  EXPECT_FALSE(outcome.accepted);
  EXPECT_FALSE(outcome.shown);
}

// The history tells a refusal by the user from a prompt that nobody saw.
TEST_F(StandInDialogTest, ARefusalSaysWhetherThePromptWasShown) {
  struct Case {
    const char* what;
    const char* display;
    const char* output;
    int status;
    bool shown;
  };
  for (const Case& c :
       {Case{"No clicked", ":5", "No\\n", 1, true}, Case{"Escape or closed", ":5", "", 1, true},
        Case{"Return, or destroyed", ":5", "", 0, true}, Case{"no display at all", "", "", 1, false},
        Case{"the program failed", ":5", "", 255, false}}) {
    environment_.set("DISPLAY", c.display);
    environment_.set("WAYLAND_DISPLAY", "");
    dialog_prints(c.output, c.status);
    const ConsentOutcome outcome = ask_consent("Helpdesk", "dev-42", false);
    EXPECT_FALSE(outcome.accepted) << c.what;
    EXPECT_EQ(outcome.shown, c.shown) << c.what;
  }
  environment_.set("DISPLAY", ":5");
  std::ofstream(bin_.path() / "zenity") << "#!/bin/sh\nkill -9 $$\n";
  EXPECT_FALSE(ask_consent("Helpdesk", "dev-42", false).shown) << "killed";
}

// The real dialog program on a private X server, answered the ways a user (or another program)
// can answer it. Every dialog gets a fresh server: after some ways out (Escape among them) this
// server shows no further window.
class RealDialogTest : public testing::Test {
 protected:
  // The dialog runs in a home of its own with no session bus: its toolkit must write nothing into the
  // home of whoever runs the tests, nor start an accessibility bus that outlives the test.
  void SetUp() override {
    environment_.set_all({{"HOME", home_.path().string()},
                          {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-bus").string()},
                          {"NO_AT_BRIDGE", "1"}});
    ASSERT_TRUE(restart_display());
  }

  bool restart_display() {
    display_.reset();
    display_ = std::make_unique<qx_remote_test::XvfbDisplay>("1280x800x24");
    environment_.set("DISPLAY", display_->name());
    return display_->running();
  }

  // Opens the prompt for `display_name`, lets `act` answer it through its window and returns the
  // outcome. A dialog takes input only some time after its window shows, so an action that changed
  // nothing is repeated: every action here gives the same answer when repeated.
  ConsentOutcome answer_with(const std::function<void(const std::string& window)>& act,
                             const std::string& display_name = "Helpdesk",
                             desktop_ui::ControlOffer offer = desktop_ui::ControlOffer::NotAsked) {
    EXPECT_TRUE(restart_display());
    auto outcome = std::async(std::launch::async,
                              [&] { return desktop_ui::ask_consent(display_name, "dev-42", offer); });
    const std::string window = visible_window();
    EXPECT_NE(window, "") << "the dialog did not appear for " << display_name;
    for (int attempt = 0; !window.empty() && attempt < 20; ++attempt) {
      act(window);
      if (outcome.wait_for(std::chrono::seconds(2)) == std::future_status::ready) break;
    }
    EXPECT_EQ(outcome.wait_for(dialog_limit), std::future_status::ready)
        << "the dialog did not close for " << display_name;
    return outcome.get();
  }

  // The prompt's window once it is mapped, or an empty text.
  std::string visible_window() const {
    const auto deadline = std::chrono::steady_clock::now() + dialog_limit;
    do {
      const auto search =
          xdotool({"search", "--onlyvisible", "--name", std::string(desktop_ui::consent_title)});
      if (search.status == 0 && !search.out.empty()) return search.out.substr(0, search.out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
  }

  // The window may go away in the middle of an action (the dialog answers on a key press), so
  // xdotool's own status says nothing here.
  qx_remote_test::Completed xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return qx_remote_test::run_to_completion(
        argv, {{"PATH", qx_remote_test::inherited_path()}, {"DISPLAY", display_->name()}});
  }

  void press(const std::string& window, const std::vector<std::string>& keys) const {
    xdotool({"windowfocus", "--sync", window});
    std::vector<std::string> arguments{"key", "--window", window};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    xdotool(arguments);
  }

  qx_remote_test::TemporaryDirectory home_;
  qx_remote_test::ScopedEnvironment environment_;
  std::unique_ptr<qx_remote_test::XvfbDisplay> display_;
};

TEST_F(RealDialogTest, ClickingYesAccepts) {
  // Focus starts on "No"; Right moves it to "Yes" (and no further), Space clicks it.
  EXPECT_TRUE(answer_with([&](const std::string& window) { press(window, {"Right", "space"}); }).accepted);
}

// Focus starts on "No"; each Right moves it one button on.
TEST_F(RealDialogTest, TheThreeAnswersOfARequestForControl) {
  using desktop_ui::ControlOffer;
  const auto control = answer_with(
      [&](const std::string& window) {
        press(window, {"Right", "Right", "space"});
      },
      "View and control", ControlOffer::Offered);
  EXPECT_TRUE(control.accepted);
  EXPECT_TRUE(control.input_granted);
  const auto view = answer_with(
      [&](const std::string& window) {
        press(window, {"Right", "space"});
      },
      "View only", ControlOffer::Offered);
  EXPECT_TRUE(view.accepted);
  EXPECT_FALSE(view.input_granted);
  for (const char* key : {"Return", "Escape"}) {
    const auto refused =
        answer_with([&](const std::string& window) { press(window, {key}); }, key, ControlOffer::Offered);
    EXPECT_FALSE(refused.accepted) << key;
    EXPECT_FALSE(refused.input_granted) << key;
  }
}

TEST_F(RealDialogTest, EveryOtherWayOutRefuses) {
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> ways = {
      {"No",
       [&](const std::string& window) {
         press(window, {"Left", "space"});
       }},
      {"Return", [&](const std::string& window) { press(window, {"Return"}); }},
      {"Escape", [&](const std::string& window) { press(window, {"Escape"}); }},
      {"window closed", [&](const std::string& window) { display_->close_window(window); }},
      {"window destroyed by another client",
       [&](const std::string& window) {
         xdotool({"windowclose", window});
       }},
      {"dialog's connection killed",
       [&](const std::string& window) {
         xdotool({"windowkill", window});
       }},
  };
  for (const auto& [name, act] : ways) {
    EXPECT_FALSE(answer_with(act, name).accepted) << name;
  }
}

TEST_F(RealDialogTest, MarkupInTheDisplayNameIsShownLiterally) {
  const std::string hostile = "<b>Bank & Co</b> <span size='99999'>";
  // The dialog as the prompt starts it, with its diagnostics visible to the test.
  qx_remote_test::SpawnedProcess dialog(
      desktop_ui::consent_dialog_command(hostile, "dev-42"),
      {{"PATH", qx_remote_test::inherited_path()}, {"DISPLAY", display_->name()}});
  const std::string window = visible_window();
  ASSERT_NE(window, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drawn
  // The image of the dialog, kept beside the test for a person to look at.
  const auto pixels = display_->capture(0, 0, 1280, 800);
  EXPECT_TRUE(qx_remote_test::write_ppm(std::filesystem::current_path() / "consent_dialog_markup.ppm", 1280,
                                        800, pixels));
  std::optional<int> status;
  for (int attempt = 0; attempt < 20 && !status; ++attempt) {
    press(window, {"Escape"});
    status = dialog.wait_for_exit(std::chrono::seconds(2));
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(dialog.standard_output(), "");
  // Markup that fails to parse would have replaced the whole message, with a warning.
  EXPECT_THAT(dialog.standard_error(), testing::Not(HasSubstr("markup")));
  EXPECT_THAT(dialog.standard_error(), testing::Not(HasSubstr("Failed to set text")));
}

}  // namespace
}  // namespace qx_remote_agent
