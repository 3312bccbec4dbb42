/*
 * Runs dispatch_command against a fake world and compares the exact text it writes or the exact
 * message it fails with. The cases stay with commands that need no runtime: help, version, unknown
 * words and usage rules. Two further groups call app_argument and find_data_folder directly, the
 * latter with a map in place of the real environment. Since whole messages are compared, a change
 * of wording in the commands has to be made here too.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include "commands/app_argument.h"
#include "commands/data_folder.h"
#include "platform/system.h"
#include "support/fakes.h"
#include "site.h"

namespace velmo {
namespace {

using testing::FakeWorld;

// world is declared before context because members are initialised in that order and context is
// made from world.
class DispatchTest : public ::testing::Test {
 protected:
  FakeWorld world;
  CoreContext context = world.context("/nowhere");
};

TEST_F(DispatchTest, NoWordsWritesTheHelpText) {
  ASSERT_TRUE(dispatch_command(context, {}));
  EXPECT_EQ(world.output.text(), help_text());
  const auto lines = world.output.lines();
  // The count and the indexes below belong together: a help line put in before index 20 shifts the
  // continuation lines after it.
  ASSERT_EQ(lines.size(), 33u);
  for (const std::size_t continued : {4u, 8u, 16u, 20u}) {
    EXPECT_EQ(lines[continued].substr(0, 24), std::string(23, ' ') + "(") << continued;
  }
  EXPECT_EQ(lines.back(), "  <file> can be a web address that starts with https://");
}

TEST_F(DispatchTest, HelpWordsAndVersionWords) {
  for (const char* word : {"help", "--help", "-h"}) {
    // A fresh world for each word, since output gathered from the word before would spoil the
    // comparison.
    FakeWorld w;
    CoreContext c = w.context("/nowhere");
    ASSERT_TRUE(dispatch_command(c, {word}));
    EXPECT_EQ(w.output.text(), help_text()) << word;
  }
  for (const char* word : {"version", "--version"}) {
    FakeWorld w;
    CoreContext c = w.context("/nowhere");
    // The extra word shows that version ignores what follows it.
    ASSERT_TRUE(dispatch_command(c, {word, "extra"}));
    EXPECT_EQ(w.output.text(), "velmo " + std::string(site::version()) + "\n") << word;
  }
}

TEST_F(DispatchTest, UnknownCommandsCarryTheHelpText) {
  for (const char* word : {"-v", "LIST", "frobnicate"}) {
    const Outcome outcome = dispatch_command(context, {word});
    ASSERT_FALSE(outcome) << word;
    std::string usage = help_text();
    usage.pop_back();
    EXPECT_EQ(outcome.message(), std::string("Unknown command \"") + word + "\".\n\n" + usage);
  }
  // The help text travels in the failure's message, so the output itself stays empty.
  EXPECT_EQ(world.output.text(), "");
}

TEST_F(DispatchTest, UsageRulesThatNeedNoOtherWork) {
  struct Case {
    Words words;
    const char* message;
  };
  const char* shelf_usage = "Usage: velmo shelf | velmo shelf add <address> | velmo shelf forget <address>";
  // An unknown app gets the same answer as n8n, which shows that the words are counted before the
  // app is looked up.
  const Case cases[] = {
      {{"restore"}, "Usage: velmo restore <app> <folder>"},
      {{"restore", "n8n"}, "Usage: velmo restore <app> <folder>"},
      {{"restore", "no-such-app"}, "Usage: velmo restore <app> <folder>"},
      {{"update", "now"}, "Usage: velmo update, or: velmo update look"},
      {{"shelf", "add"}, shelf_usage},
      {{"shelf", "list"}, shelf_usage},
      {{"shelf", "remove", "https://x.example/s.yaml"}, shelf_usage},
  };
  for (const Case& c : cases) {
    const Outcome outcome = dispatch_command(context, c.words);
    ASSERT_FALSE(outcome) << c.words.front();
    EXPECT_EQ(outcome.message(), c.message);
  }
}

TEST_F(DispatchTest, AppArgumentNamesTheCommandAsTyped) {
  EXPECT_EQ(app_argument(context, {"install"}).message(), "Usage: velmo install <app>");
  EXPECT_EQ(app_argument(context, {"stop"}).message(), "Usage: velmo stop <app>");
  Recipe recipe;
  recipe.id = "probe";
  context.catalogue.recipes.push_back(recipe);
  EXPECT_EQ(app_argument(context, {"logs", "probe", "extra"})->id, "probe");
  // An option in the app's place is read as an app's name, and the message lists the ids there are
  // to choose from.
  EXPECT_EQ(app_argument(context, {"logs", "--yes"}).message(), "Unknown app \"--yes\". Choose: probe.");
}

TEST(DataFolder, VelmoHomeThenTheUsersFolderThenNothing) {
  using Vars = std::map<std::string, std::string>;
  // The returned function holds its own copy of the map, so it outlives the argument. An empty
  // value counts as unset, as VariableLookup promises.
  const auto lookup_in = [](Vars vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end() || it->second.empty()) return std::nullopt;
      return it->second;
    };
  };
  const std::string user(kUserFolderVariable);
  // VELMO_HOME wins and is taken as it is, with no ".vantro" joined to it.
  EXPECT_EQ(find_data_folder(lookup_in({{"VELMO_HOME", "/d/v"}, {user, "/h"}})), "/d/v");
  EXPECT_EQ(find_data_folder(lookup_in({{"VELMO_HOME", ""}, {user, "/h"}})), std::filesystem::path("/h") / ".vantro");
  // The variable that belongs to the other kind of system is set as well and must be ignored.
  EXPECT_EQ(find_data_folder(lookup_in({{user, "/h"}, {user == "HOME" ? "USERPROFILE" : "HOME", "/other"}})),
            std::filesystem::path("/h") / ".vantro");
  EXPECT_EQ(find_data_folder(lookup_in({})), std::nullopt);
  // The names are UTF-8 whatever the system's code page.
  EXPECT_EQ(find_data_folder(lookup_in({{"VELMO_HOME", "/d/Zo\xc3\xab"}})), std::filesystem::path(u8"/d/Zo\u00eb"));
  // The user's folder passes through the same UTF-8 conversion before ".vantro" is joined.
  EXPECT_EQ(find_data_folder(lookup_in({{user, "/h/\xe5\xb1\xb1"}})), std::filesystem::path(u8"/h/\u5c71") / ".vantro");
}

}  // namespace
}  // namespace velmo
