// The velmo program as a process: what it writes where, and its exit code.
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

class EntryTest : public ::testing::Test {
 protected:
  ProcessResult velmo(const std::vector<std::string>& words) {
    return run_process(VELMO_BINARY, words, velmo_environment(home.path()));
  }
  TempFolder home;
};

TEST_F(EntryTest, NoWordsPrintsHelp) {
  const ProcessResult result = velmo({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, help_text());
  EXPECT_EQ(result.err, "");
}

TEST_F(EntryTest, UnknownCommandGoesToStandardErrorWithExitOne) {
  const ProcessResult result = velmo({"LIST"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "velmo: Unknown command \"LIST\".\n\n" + help_text());
}

TEST(EntryWithoutHome, EvenHelpNeedsAHomeFolder) {
  EnvironmentMap environment = velmo_environment({});
  environment.erase("HOME");
  const ProcessResult result = run_process(VELMO_BINARY, {"help"}, environment);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "velmo: no home directory was found. Set VELMO_HOME.\n");
}

TEST(EntryWithoutHome, EmptyVelmoHomeFallsBackToHome) {
  TempFolder user;
  EnvironmentMap environment = velmo_environment({});
  environment["VELMO_HOME"] = "";
  environment["HOME"] = user.path().string();
  const ProcessResult result = run_process(VELMO_BINARY, {"version"}, environment);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "velmo 0.2.0-alpha.25\n");
}

}  // namespace
}  // namespace velmo::testing
