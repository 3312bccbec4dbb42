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

TEST_F(EntryTest, VersionWordsAndUsageMessages) {
  struct Case {
    std::vector<std::string> words;
    int exit_code;
    std::string out;
    std::string err;
  };
  const std::string shelf_usage =
      "velmo: Usage: velmo shelf | velmo shelf add <address> | velmo shelf forget <address>\n";
  const Case cases[] = {
      {{"version"}, 0, "velmo 0.2.0-alpha.25\n", ""},
      {{"--version"}, 0, "velmo 0.2.0-alpha.25\n", ""},
      {{"-v"}, 1, "", "velmo: Unknown command \"-v\".\n\n" + help_text()},
      {{"restore", "n8n"}, 1, "", "velmo: Usage: velmo restore <app> <folder>\n"},
      {{"restore", "nobody"}, 1, "", "velmo: Usage: velmo restore <app> <folder>\n"},
      {{"update", "now"}, 1, "", "velmo: Usage: velmo update, or: velmo update look\n"},
      {{"shelf", "x"}, 1, "", shelf_usage},
      {{"shelf", "add"}, 1, "", shelf_usage},
      {{"install"}, 1, "", "velmo: Usage: velmo install <app>\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = velmo(c.words);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.words.front();
    EXPECT_EQ(result.out, c.out) << c.words.front();
    EXPECT_EQ(result.err, c.err) << c.words.front();
  }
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
