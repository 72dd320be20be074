/*
 * Runs the command-line parser in-process and checks both its outcome and what it prints. Each
 * test hands a word list to one helper, which builds an argv, captures the two standard streams
 * around the call and returns everything together. The outcome is a variant: options when the
 * program should go on, or an exit status when it should not, and std::get throws, failing the
 * test, if the other one came back.
 */
#include "app/cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qx_remote::CliExit;
using qx_remote::CliOptions;

struct Parsed {
  std::variant<CliOptions, CliExit> result;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> words) {
  // The program name goes in before any pointer is taken, since an insertion can move the strings
  // and leave earlier pointers dangling.
  words.insert(words.begin(), "/usr/local/bin/qx_remote");
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The count includes the program name but not the closing null: {"--help"} gives argc 2 and
  // three argv entries.
  auto result = qx_remote::parse_cli(static_cast<int>(words.size()), argv.data());
  // Fetching the text also ends the capture, which must happen before the next call starts
  // another.
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return {std::move(result), std::move(out), std::move(err)};
}

TEST(Cli, NoArgumentsMeansDiscoveryAndRealScreen) {
  const auto parsed = parse({});
  const auto& options = std::get<CliOptions>(parsed.result);
  EXPECT_FALSE(options.identity.has_value());
  EXPECT_FALSE(options.synthetic_capture);
}

TEST(Cli, IdentityAndSyntheticCaptureInAnyCombination) {
  const auto parsed = parse({"--synthetic-capture", "--identity", "/no/such/dir/id.file"});
  const auto& options = std::get<CliOptions>(parsed.result);
  // An empty optional compares unequal to a path, so a missing identity fails here too.
  EXPECT_EQ(options.identity, std::filesystem::path("/no/such/dir/id.file"));
  EXPECT_TRUE(options.synthetic_capture);
}

TEST(Cli, NonUtf8IdentityPathReachesTheOptionUnchanged) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8.
  const std::string raw = "/tmp/id\xff\xfe.file";
  const auto parsed = parse({"--identity=" + raw});
  EXPECT_EQ(std::get<CliOptions>(parsed.result).identity->native(), raw);
}

TEST(Cli, VersionAndHelpGoToStandardOutputWithStatusZero) {
  for (const char* flag : {"-V", "--version"}) {
    const auto parsed = parse({flag});
    EXPECT_EQ(std::get<CliExit>(parsed.result).status, 0);
    EXPECT_EQ(parsed.out, "qx_remote 0.5.10\n");
    EXPECT_EQ(parsed.err, "");
  }
  const auto help = parse({"--help"});
  EXPECT_EQ(std::get<CliExit>(help.result).status, 0);
  EXPECT_NE(help.out.find("Visible consent-first remote support"), std::string::npos);
  EXPECT_NE(help.out.find("--identity <IDENTITY>"), std::string::npos);
  EXPECT_NE(help.out.find("--synthetic-capture"), std::string::npos);
  EXPECT_NE(help.out.find("Use a visible synthetic test pattern instead of the real screen"),
            std::string::npos);
  EXPECT_NE(help.out.find("qx_remote"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST(Cli, ParseErrorsGoToStandardErrorWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--identity"},               // missing value
      {"--bogus"},                  // unknown option
      {"--synthetic-capture=yes"},  // the flag takes no value
      {"-i", "/tmp/x"},             // no short forms
      {"-s"},
  };
  for (const auto& words : cases) {
    const auto parsed = parse(words);
    // Stops the test on accepted input, before std::get would throw.
    ASSERT_TRUE(std::holds_alternative<CliExit>(parsed.result)) << words.front();
    EXPECT_EQ(std::get<CliExit>(parsed.result).status, 2) << words.front();
    EXPECT_FALSE(parsed.err.empty()) << words.front();
    EXPECT_EQ(parsed.out, "") << words.front();
  }
}

}  // namespace
