// The command line of dux-upgrade-batch as the GNU tools read one: options
// shortened to a prefix, "--name=VALUE", the devices among the options,
// "--" and POSIXLY_CORRECT; the refusals name what was typed. The messages
// of whole runs are fleet_test.sh's (usage).
#include "platform/batch/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

struct Parsed {
  ParseOutcome outcome;
  BatchSettings settings;
  std::string error;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "dux-upgrade-batch");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed p;
  std::vector<std::string> warnings;
  p.outcome = ParseCommandLine(static_cast<int>(args.size()), argv.data(),
                               {0x0a010005}, &p.settings, &p.error, &warnings);
  return p;
}

std::string Devices(const BatchSettings& s) {
  std::string out;
  for (const BatchDevice& d : s.devices)
    out += (out.empty() ? "" : " ") + d.address;
  return out;
}

class BatchOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DUX_PASSWORD");
    unsetenv("POSIXLY_CORRECT");
  }
  void TearDown() override { unsetenv("POSIXLY_CORRECT"); }
};

TEST_F(BatchOptions, AcceptedForms) {
  const struct {
    std::vector<std::string> args;
    int jobs;
    const char* report;
    const char* devices;
  } cases[] = {
      {{"--jobs", "7", "10.1.0.2"}, 7, "", "10.1.0.2"},
      {{"--jobs=7", "10.1.0.2"}, 7, "", "10.1.0.2"},
      {{"--jo", "7", "10.1.0.2"}, 7, "", "10.1.0.2"},  // a unique prefix
      // The devices anywhere among the options, in their order.
      {{"10.1.0.2", "--jobs", "3", "10.1.0.3"}, 3, "", "10.1.0.2 10.1.0.3"},
      // A value is the next argument, whatever it looks like.
      {{"--report", "--", "10.1.0.2"}, 10, "--", "10.1.0.2"},
      {{"--report=--jobs=2", "10.1.0.2"}, 10, "--jobs=2", "10.1.0.2"},
      // "--" ends the options.
      {{"--", "10.1.0.2"}, 10, "", "10.1.0.2"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.outcome, kParsedRun) << what << ": " << p.error;
    EXPECT_EQ(p.settings.jobs, c.jobs) << what;
    EXPECT_EQ(p.settings.reportPath, c.report) << what;
    EXPECT_EQ(Devices(p.settings), c.devices) << what;
  }
}

TEST_F(BatchOptions, ExactNameBeforeALongerOne) {
  // "--image" is an option of its own and the prefix of "--image-sha256".
  Parsed p = Parse(
      {"--image", "f.bin", "--image-s", std::string(64, 'A'), "10.1.0.2"});
  EXPECT_EQ(p.outcome, kParsedRun) << p.error;
  EXPECT_EQ(p.settings.imagePath, "f.bin");
  EXPECT_EQ(p.settings.imageSha256, std::string(64, 'a'));
}

TEST_F(BatchOptions, RefusalsNameWhatWasTyped) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--tr", "x", "10.1.0.2"}, "unknown option '--tr'"},  // two options
      {{"--frob=1", "10.1.0.2"}, "unknown option '--frob=1'"},
      {{"-xy", "10.1.0.2"}, "unknown option '-x'"},
      {{"10.1.0.2", "--jo"}, "--jo: needs a value"},
      {{"--check=1", "10.1.0.2"}, "--check=1: takes no value"},
      {{"--image=", "10.1.0.2"}, "--image=: expected a file name"},
      {{"--", "--check"}, "bad device address '--check'"},
      {{"-", "10.1.0.2"}, "bad device address '-'"},
      {{"--he", "--frob"}, ""},  // --help: the rest is not read
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.outcome, *c.error ? kParsedError : kParsedHelp) << what;
    EXPECT_EQ(p.error.substr(0, strlen(c.error)), c.error) << what;
  }
}

TEST_F(BatchOptions, PosixlyCorrectEndsTheOptionsAtTheFirstDevice) {
  setenv("POSIXLY_CORRECT", "1", 1);
  Parsed p = Parse({"--jobs", "3", "10.1.0.2", "--check"});
  EXPECT_EQ(p.outcome, kParsedError);
  EXPECT_EQ(p.error,
            "bad device address '--check' (a dotted quad such as "
            "10.1.0.123)");
  unsetenv("POSIXLY_CORRECT");
  p = Parse({"--jobs", "3", "10.1.0.2", "--check"});
  EXPECT_EQ(p.outcome, kParsedRun) << p.error;
  EXPECT_TRUE(p.settings.check);
}

}  // namespace
