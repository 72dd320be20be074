/*
 * Starts programs for tests with posix_spawnp, follows them by process id and cleans up after
 * them. Both constructors make an output directory, prepare a descriptor for standard input and
 * hand it to start(), which sends the two outputs to files there. pid_ is the shared state: it is
 * positive from a successful spawn until wait_for_exit or kill() has reaped the program, and the
 * other methods act on the process only in that span. The /proc helpers find the processes below a
 * given one so that kill() can take them along.
 */
#include "tests/support/spawned_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "client_core/store/write_to_pipe.hpp"
#include "tests/support/sanitizer_report.hpp"

namespace qx_remote_test {

namespace {

// A file that cannot be opened reads as empty text. The /proc readers rely on this, since a
// process may vanish between being listed and being read.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The parent of every running process, from /proc/<pid>/stat (the field after the name, which is
// in parentheses and may itself hold spaces and parentheses).
std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  // With the error_code overload, a /proc that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // Searches from the end because the name may hold parentheses. For "42 (a) b) S 7" the last
    // one leaves " S 7", giving state S and parent 7; the first one would leave " b) S 7".
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(stat.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent) children.emplace(parent, static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

}  // namespace

// Walks one snapshot of the process table with a stack, leaving out the root itself. If 10 started
// 11 and 12, and 11 started 13, popping 10 finds 11 and 12, and popping 11 finds 13. A process
// whose parent has already ended has been given a new parent and is not found.
std::vector<int> descendants_of(int root) {
  const auto children = children_by_parent();
  std::vector<int> found;
  std::vector<int> pending{root};
  while (!pending.empty()) {
    const int parent = pending.back();
    pending.pop_back();
    for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

bool process_exists(int pid) {
  // A zombie still answers signals, but it is gone in every sense a test cares about.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto name_end = stat.rfind(')');
  // The state letter stands two places after the closing parenthesis: in "42 (sh) Z 1" that is at
  // index 6 and the Z at index 8. For a process that is gone the text is empty and the result
  // false.
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

namespace {}  // namespace

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qx_remote_test_XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a mutable string. Aborting on failure
  // means that a constructed object had its directory created.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // The error_code overload reports failures without throwing, which would terminate the program
  // in a destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string inherited_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

// Input comes from a file, so text of any length cannot block us and the program meets end of file
// after it. An early return leaves pid_ at -1, which started() reports as false.
SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, const Environment& environment,
                               const std::string& standard_input) {
  if (!make_output_directory()) return;
  std::string in_path = "/dev/null";
  if (!standard_input.empty()) {
    in_path = (output_directory_ / "stdin").string();
    // The temporary stream is destroyed at the end of this statement, so the text is flushed
    // before the file is opened for reading.
    std::ofstream(in_path, std::ios::binary) << standard_input;
  }
  const int input = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) return;
  start(argv, environment, input);
  ::close(input);
}

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, const Environment& environment,
                               InputPipe) {
  if (!make_output_directory()) return;
  int ends[2];
  // Both ends are close-on-exec. A program that inherited the write end would hold its own input
  // open and never see end of file.
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  start(argv, environment, ends[0]);
  ::close(ends[0]);
  // Our copy of the read end is closed by now, so once no process holds the other one, a write
  // fails instead of filling a pipe that nobody reads. The write end stays open until the
  // destructor.
  input_pipe_ = ends[1];
}

bool SpawnedProcess::make_output_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qx_remote_process_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  output_directory_ = pattern;
  return true;
}

void SpawnedProcess::start(const std::vector<std::string>& argv, const Environment& environment, int input) {
  program_ = argv.empty() ? std::string() : argv.front();
  const std::string out_path = (output_directory_ / "stdout").string();
  const std::string err_path = (output_directory_ / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard input does not carry the close-on-exec flag, so it survives into the
  // program while our original descriptor does not.
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  // Filled completely before any pointer is taken, because a growing vector moves its strings and
  // would leave earlier pointers dangling.
  std::vector<std::string> env_words;
  for (const auto& [name, value] : environment) env_words.push_back(name + "=" + value);
  std::vector<char*> env;
  for (auto& word : env_words) env.push_back(word.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  // A name without a slash is looked up in our own PATH, not in the one from `environment`. pid_
  // is set only on success.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

bool SpawnedProcess::write_standard_input(std::string_view text) {
  return input_pipe_ >= 0 && qx_remote_client_core::store::write_to_pipe(input_pipe_, text).has_value();
}

// The order matters: the program is killed before its standard error is read, so it can add
// nothing more, and the directory is removed only after that.
SpawnedProcess::~SpawnedProcess() {
  if (input_pipe_ >= 0) ::close(input_pipe_);
  kill();
  // Every program a test starts is judged here, whatever the test itself looked at.
  if (const std::string report = sanitizer_report(standard_error()); !report.empty()) {
    ADD_FAILURE() << program_ << " printed a sanitizer report:\n" << report;
  }
  std::error_code ignored;
  if (!output_directory_.empty()) std::filesystem::remove_all(output_directory_, ignored);
}

std::optional<int> SpawnedProcess::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    // WNOHANG makes this a poll. It comes before the deadline check, so even a limit of zero looks
    // once.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once reaped, the number may be given to another process, so it must not be signalled
      // again. A second call therefore returns nullopt.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void SpawnedProcess::kill() {
  // Passing -1 to ::kill would signal every process we are allowed to signal. The descendants are
  // collected below before the first kill, because orphans get a new parent and could no longer be
  // found.
  if (pid_ <= 0) return;
  // What the program started goes with it: helpers such as a compositor's background painter
  // would otherwise outlive the test, orphaned.
  const auto started = descendants_of(pid_);
  ::kill(pid_, SIGKILL);
  for (const int child : started) ::kill(child, SIGKILL);
  // Waits without a limit, which is fine for SIGKILL as it cannot be caught, and reaps the program
  // so that no zombie stays behind.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void SpawnedProcess::send_signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

// Reads the file afresh on each call, so while the program runs the text may still be incomplete.
std::string SpawnedProcess::standard_output() const {
  return read_file(output_directory_ / "stdout");
}
std::string SpawnedProcess::standard_error() const {
  return read_file(output_directory_ / "stderr");
}

// The outputs are copied into the result before `process` is destroyed, as its destructor deletes
// the files. After a timeout the status keeps its initial -1, the same value as for a program
// ended by a signal, and the destructor kills what still runs.
Completed run_to_completion(const std::vector<std::string>& argv,
                            const SpawnedProcess::Environment& environment, std::chrono::milliseconds limit) {
  SpawnedProcess process(argv, environment);
  Completed result;
  if (auto status = process.wait_for_exit(limit)) result.status = *status;
  result.out = process.standard_output();
  result.err = process.standard_error();
  return result;
}

}  // namespace qx_remote_test
