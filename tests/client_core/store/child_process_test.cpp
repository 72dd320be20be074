/*
 * Starts real programs through ChildProcess::spawn and checks descriptor inheritance, captured
 * output, piped input and the text of write and start errors. A test checks that spawn gave a
 * child before using it, then reads or writes, and calls wait() last for the exit code. The
 * programs ls, seq, sh and true must be on PATH, and /proc must be mounted.
 */
#include "client_core/store/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

namespace qx_remote_client_core::store {
namespace {

using Input = ChildProcess::Input;
using Output = ChildProcess::Output;

TEST(ChildProcessTest, ChildInheritsOnlyTheStandardStreams) {
  // A descriptor without close-on-exec, as a library might leave one.
  const int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 40);
  // F_DUPFD takes the lowest free number from 40 up, well clear of the low numbers in the listing;
  // a failed call gives -1 and stops here.
  ASSERT_GE(leaked, 40);
  auto child = ChildProcess::spawn({"ls", "/proc/self/fd"}, Input::Pipe, Output::Capture);
  ASSERT_TRUE(child.has_value()) << child.error().to_string();
  const std::string listing = child->read_stdout().value();
  EXPECT_EQ(child->wait().value(), 0);
  ::close(leaked);
  // 0-2 are ours, 3 is the directory ls reads.
  EXPECT_EQ(listing, "0\n1\n2\n3\n");
}

TEST(ChildProcessTest, CapturesLongOutputWhole) {
  // The output is 588,895 bytes, far more than a default Linux pipe holds, so it must be read
  // before wait(): seq would otherwise block on a full pipe.
  auto child = ChildProcess::spawn({"seq", "1", "100000"}, Input::Empty, Output::Capture);
  ASSERT_TRUE(child.has_value());
  std::ostringstream expected;
  for (int i = 1; i <= 100000; ++i) expected << i << '\n';
  EXPECT_EQ(child->read_stdout().value(), expected.str());
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(ChildProcessTest, PipedInputReachesTheChild) {
  auto child = ChildProcess::spawn({"sh", "-c", "test \"$(cat)\" = secret"}, Input::Pipe, Output::Discard);
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(child->write_stdin(std::string_view("secret")).has_value());
  // cat ends at end of file, so without this close the shell and wait() would wait for each other.
  child->close_stdin();
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(ChildProcessTest, WritingToAChildThatNeverReadsIsAnErrorNotASignal) {
  auto child = ChildProcess::spawn({"true"}, Input::Pipe, Output::Discard);
  ASSERT_TRUE(child.has_value());
  // More than a pipe holds, so the write is still going when the child exits.
  const std::string large(4 << 20, 'x');
  const auto written = child->write_stdin(large);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().to_string(), "cannot write to child process: Broken pipe");
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(ChildProcessTest, MissingProgramCannotStart) {
  const auto child = ChildProcess::spawn({"qx-remote-no-such-program"}, Input::Empty, Output::Discard);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().to_string(), "cannot start qx-remote-no-such-program: No such file or directory");
}

}  // namespace
}  // namespace qx_remote_client_core::store
