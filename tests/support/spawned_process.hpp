#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx_remote_test {

// A program started by a test with its own environment; standard output and error go to files so
// that a test can read them after (or while) the program runs. Killed on destruction if still up,
// with every process it started; a sanitizer report in its standard error then fails the running
// test.
class SpawnedProcess {
 public:
  using Environment = std::map<std::string, std::string>;

  // `standard_input` is what the program reads on its standard input (empty: /dev/null).
  SpawnedProcess(const std::vector<std::string>& argv, const Environment& environment,
                 const std::string& standard_input = {});
  // Standard input is a pipe that `write_standard_input` feeds while the program runs.
  struct InputPipe {};
  SpawnedProcess(const std::vector<std::string>& argv, const Environment& environment, InputPipe);
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;
  ~SpawnedProcess();

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Exit status once the program ended within the limit (-1 when a signal ended it).
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  void kill();
  // Sends a signal (for example SIGTERM to ask for a clean shutdown) while the program runs.
  void send_signal(int signal_number);
  // False when there is no input pipe or the program no longer reads it.
  bool write_standard_input(std::string_view text);
  std::string standard_output() const;
  std::string standard_error() const;

 private:
  bool make_output_directory();
  // Starts the program with `input` (a descriptor of ours) as its standard input.
  void start(const std::vector<std::string>& argv, const Environment& environment, int input);

  std::string program_;
  int pid_ = -1;
  int input_pipe_ = -1;
  std::filesystem::path output_directory_;
};

// Runs a program to completion and returns its exit status and outputs.
struct Completed {
  int status = -1;
  std::string out;
  std::string err;
};
Completed run_to_completion(const std::vector<std::string>& argv,
                            const SpawnedProcess::Environment& environment,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));

// A fresh private directory under the system temporary directory, removed by the destructor.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The parent's PATH, for environments built from scratch.
std::string inherited_path();

// The processes below `pid` (children, their children, ...) as they are now.
std::vector<int> descendants_of(int pid);
// Whether the process runs (a zombie counts as ended).
bool process_exists(int pid);

}  // namespace qx_remote_test
