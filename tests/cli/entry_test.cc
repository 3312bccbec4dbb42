// The velmo program as a process: what it writes where, and its exit code.
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "platform/system.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"
#include "site.h"

namespace velmo::testing {
namespace {

// Runs the built velmo program as a child process and pins its standard output, its standard error
// and its exit code. The fixture's velmo() starts it in an environment made for the fixture's own
// temporary home, so files that a test writes there beforehand are what the program finds.
// Expected help and version texts come from the same functions the program is built on, apart from
// one help text pinned in a data file. The tests at the end build their own environment, because
// they are about the home folder being absent or empty.
class EntryTest : public ::testing::Test {
 protected:
  ProcessResult velmo(const std::vector<std::string>& words) {
    return run_process(VELMO_BINARY, words, velmo_environment(home.path()));
  }
  // GoogleTest builds a new fixture for each test, so recipes written by one test are never seen
  // by another.
  TempFolder home;
};

TEST_F(EntryTest, NoWordsPrintsHelp) {
  const ProcessResult result = velmo({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, help_text());
  EXPECT_EQ(result.err, "");
}

// The text is pinned in a file of its own, so that an edit of it in the code shows here.
TEST_F(EntryTest, EveryHelpWordPrintsThePinnedText) {
  const std::string pinned = read_text(std::filesystem::path(VELMO_TEST_DATA) / "help.txt");
  // Stops before the loop, because an empty pinned text would match a velmo that prints nothing.
  ASSERT_FALSE(pinned.empty());
  // The empty list runs velmo with no words at all; in the last case the word after help changes
  // nothing.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{}, {"help"}, {"--help"}, {"-h"}, {"help", "start"}}) {
    const ProcessResult result = velmo(words);
    EXPECT_EQ(result.exit_code, 0) << ::testing::PrintToString(words);
    EXPECT_EQ(result.out, pinned) << ::testing::PrintToString(words);
    EXPECT_EQ(result.err, "") << ::testing::PrintToString(words);
  }
}

TEST_F(EntryTest, UnknownCommandGoesToStandardErrorWithExitOne) {
  // Commands are matched with their case, and the help that follows the message goes to standard
  // error too, so standard output stays empty.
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
  // Both restore cases give the usage line, whether or not the app is known: the missing folder is
  // noticed before the name is looked up. In the last case "--yes" is taken as the app's name, and
  // the answer lists the built-in apps, so a change to those changes this text.
  const Case cases[] = {
      {{"version"}, 0, "velmo " + std::string(site::version()) + "\n", ""},
      {{"--version"}, 0, "velmo " + std::string(site::version()) + "\n", ""},
      {{"-v"}, 1, "", "velmo: Unknown command \"-v\".\n\n" + help_text()},
      {{"restore", "n8n"}, 1, "", "velmo: Usage: velmo restore <app> <folder>\n"},
      {{"restore", "nobody"}, 1, "", "velmo: Usage: velmo restore <app> <folder>\n"},
      {{"update", "now"}, 1, "", "velmo: Usage: velmo update, or: velmo update look\n"},
      {{"shelf", "x"}, 1, "", shelf_usage},
      {{"shelf", "add"}, 1, "", shelf_usage},
      {{"install"}, 1, "", "velmo: Usage: velmo install <app>\n"},
      {{"stop"}, 1, "", "velmo: Usage: velmo stop <app>\n"},
      {{"remove", "--yes"}, 1, "", "velmo: Unknown app \"--yes\". Choose: n8n, gitea, open-webui, ollama.\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = velmo(c.words);
    // front() needs at least one word, so a case with an empty list cannot be added here.
    EXPECT_EQ(result.exit_code, c.exit_code) << c.words.front();
    EXPECT_EQ(result.out, c.out) << c.words.front();
    EXPECT_EQ(result.err, c.err) << c.words.front();
  }
}

TEST_F(EntryTest, CatalogueWarningsGoToStandardErrorInOrderAndTheRunGoesOn) {
  home.write("recipes/bad-one.yaml", "just: text\n");
  home.write("recipes/bad-two.yaml", "- a list\n");
  const std::filesystem::path recipe = home.write("elsewhere/probe.yaml", probe_recipe_text(34567));
  const ProcessResult result = velmo({"check", recipe.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("Probe"), std::string::npos) << result.out;
  const std::string first = "velmo: The recipe bad-one.yaml is not used: ";
  const std::string second = "\nvelmo: The recipe bad-two.yaml is not used: ";
  // Only the start of each warning is pinned; the reason after the colon may change freely.
  EXPECT_TRUE(result.err.starts_with(first)) << result.err;
  const std::size_t at = result.err.find(second);
  EXPECT_NE(at, std::string::npos) << result.err;
  // The first line break after the second warning's opening is the last character of the output,
  // so nothing follows that warning.
  EXPECT_EQ(result.err.find('\n', at + second.size()), result.err.size() - 1) << result.err;
}

// Words that do not work with apps leave the recipes folder unread: no warnings.
TEST_F(EntryTest, HelpVersionAndUnknownWordsReadNoRecipe) {
  home.write("recipes/bad-one.yaml", "just: text\n");
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{}, {"help"}, {"version"}, {"--version"}, {"nonsense"}}) {
    const ProcessResult result = velmo(words);
    // An unknown word writes its own message to standard error, so the test looks for the
    // warning's wording instead of expecting no output.
    EXPECT_EQ(result.err.find("is not used"), std::string::npos) << ::testing::PrintToString(words) << result.err;
  }
  EXPECT_EQ(velmo({"version"}).out, "velmo " + std::string(site::version()) + "\n");
}

// The exit status of velmo run with both outputs on a pipe whose reader is already gone,
// and with SIGPIPE at its default as a shell would leave it.
int exit_status_into_closed_pipe(const std::filesystem::path& velmo_home, const std::string& word) {
  return run_into_closed_pipe(VELMO_BINARY, {word}, {{"VELMO_HOME", velmo_home.string()}});
}

TEST_F(EntryTest, AGoneReaderLeavesTheExitCodesAsTheyAre) {
  // help writes to standard output and LIST to standard error, so the two calls cover both
  // streams. A velmo ended by SIGPIPE would give neither 0 nor 1.
  EXPECT_EQ(exit_status_into_closed_pipe(home.path(), "help"), 0);
  EXPECT_EQ(exit_status_into_closed_pipe(home.path(), "LIST"), 1);
}

TEST(EntryWithoutHome, EvenHelpNeedsAHomeFolder) {
  EnvironmentMap environment = velmo_environment({});
  // Without this variable no folder is left to derive the data folder from, and velmo ends before
  // it prints the help.
  environment.erase(std::string(kUserFolderVariable));
  const ProcessResult result = run_process(VELMO_BINARY, {"help"}, environment);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "velmo: no home directory was found. Set VELMO_HOME.\n");
}

TEST(EntryWithoutHome, EmptyVelmoHomeFallsBackToTheUsersFolder) {
  // doctor names the data folder first; with no runtime on PATH it then fails.
  TempFolder user;
  TempFolder no_programs;
  EnvironmentMap environment = velmo_environment({});
  // Set but empty counts as not set: the data folder becomes .vantro in the user's folder.
  environment["VELMO_HOME"] = "";
  environment[std::string(kUserFolderVariable)] = user.path().string();
  environment["PATH"] = no_programs.path().string();
  const ProcessResult result = run_process(VELMO_BINARY, {"doctor"}, environment);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "Data:    " + (user.path() / ".vantro").string() + "\nRecipes: 4 built in\n");
}

}  // namespace
}  // namespace velmo::testing
