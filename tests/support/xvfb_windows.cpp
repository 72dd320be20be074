/*
 * Drives windows on one X display by running xdotool as a child process, with DISPLAY taken from
 * name_. Window ids stay as the text xdotool prints, ready to pass to press_return.
 */
#include <thread>

#include "tests/support/spawned_process.hpp"
#include "tests/support/xvfb_display.hpp"

namespace qx_remote_test {

namespace {

SpawnedProcess::Environment x_environment(const std::string& display) {
  return {{"PATH", inherited_path()}, {"DISPLAY", display}};
}

}  // namespace

// The title is a regular expression to xdotool, so it can match more than the exact text. An empty
// result means the limit passed.
std::string XvfbDisplay::find_window(const std::string& title, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Searches at least once, even with a zero limit.
  do {
    const auto search = run_to_completion({"xdotool", "search", "--name", title}, x_environment(name_));
    if (search.status == 0 && !search.out.empty()) return search.out.substr(0, search.out.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return {};
}

std::vector<std::string> XvfbDisplay::windows_named(const std::string& title) const {
  const auto search = run_to_completion({"xdotool", "search", "--name", title}, x_environment(name_));
  std::vector<std::string> windows;
  for (std::size_t at = 0; at < search.out.size();) {
    // Clamping handles a last line without a newline: "12\n34" gives 12, then end is 5 and 34
    // follows.
    const auto end = std::min(search.out.find('\n', at), search.out.size());
    if (end > at) windows.push_back(search.out.substr(at, end - at));
    at = end + 1;
  }
  return windows;
}

bool XvfbDisplay::xdotool(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_to_completion(argv, x_environment(name_)).status == 0;
}

void XvfbDisplay::press_return(const std::string& window) const {
  // --sync waits for the focus change, so Return is not sent before it.
  run_to_completion({"xdotool", "windowfocus", "--sync", window}, x_environment(name_));
  run_to_completion({"xdotool", "key", "--window", window, "Return"}, x_environment(name_));
}

}  // namespace qx_remote_test
