// The list command over a fake runtime: columns, state texts, ports and the runtime message.
#include <gtest/gtest.h>

#include "commands/command_handlers.h"
#include "commands/listing_ahead.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// The fake runner is scripted by the whole command line, so these must match what detect_runtime
// runs, character for character. Tabs separate name, state and labels, as in the replies below.
const std::string kPodmanPs = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";
const std::string kDockerPs = "docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";
// APP is padded to 12 and STATE to 14, with one space after each, so the columns begin at offsets
// 0, 13 and 28.
const std::string kHeader = "APP          STATE          ADDRESS";

// Container names follow from the id: app "wiki" gets vantro-wiki, and its helper "db" gets
// vantro-wiki-db. The listings in the tests must use these names for a state to be found.
Recipe app(const std::string& id, std::uint16_t port, const std::string& open_path = "/",
           std::vector<std::string> helpers = {}) {
  Recipe recipe;
  recipe.id = id;
  recipe.name = id;
  recipe.container = "vantro-" + id;
  recipe.port = port;
  recipe.ready_path = "/ready";
  recipe.open_path = open_path;
  recipe.built_in = true;
  for (const std::string& service : helpers) {
    Helper helper;
    helper.service = service;
    helper.container = recipe.container + "-" + service;
    recipe.helpers.push_back(helper);
  }
  return recipe;
}

class ListCommand : public ::testing::Test {
 protected:
  ListCommand() {
    context = world.context(data.path(), "windows");
    // The ids probe the column width: twelve-chars fills its 12 characters exactly, while
    // a-very-long-app-id has 18 and pushes its line to the right. Wiki is the one with helpers.
    context.catalogue.recipes = {app("n8n", 35678),
                                 app("gitea", 35679),
                                 app("wiki", 35680, "/wiki/", {"db", "cache"}),
                                 app("twelve-chars", 35681),
                                 app("a-very-long-app-id", 35682, "/start"),
                                 app("webui", 35683)};
  }
  TempFolder data;
  FakeWorld world;
  CoreContext context;
};

TEST_F(ListCommand, OneLinePerAppWithStateAndAddress) {
  // Two gaps are on purpose. Wiki has no line for its cache helper, which makes it partly running,
  // and a-very-long-app-id has no line at all, which makes it not installed.
  world.runner.reply(kPodmanPs,
                     "vantro-n8n\tUp 3 minutes ago\tmap[vantro.app:n8n]\n"
                     "vantro-gitea\tExited (0) 2 hours ago\tmap[]\n"
                     "vantro-wiki\tUp 1 second ago\tmap[]\n"
                     "vantro-wiki-db\tUp 1 second ago\tmap[]\n"
                     "vantro-twelve-chars\tCreated\tmap[]\n"
                     "vantro-webui\tUp 9 seconds ago\tmap[]\n");
  // Answers are used up in the order of the probes: n8n gets the 200 and is ready, webui gets no
  // connection and is still starting.
  world.probe_answers = {ProbeAnswer{true, 200}, ProbeAnswer{false, 0}};
  // A port in the app's settings wins over the recipe's, so gitea shows 8080 and not 35679.
  // Webui's 0 is no usable port, so its line keeps 35683.
  data.write("apps/gitea/.env", "# Settings of gitea.\nVANTRO_PORT=8080\n");
  data.write("apps/webui/.env", "VANTRO_PORT=0\n");

  const Outcome outcome = dispatch_command(context, {"list"});
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  EXPECT_EQ(world.output.lines(),
            (std::vector<std::string>{
                kHeader,
                "n8n          ready          http://127.0.0.1:35678/",
                "gitea        exited         http://127.0.0.1:8080/",
                "wiki         partly running http://127.0.0.1:35680/wiki/",
                "twelve-chars created        http://127.0.0.1:35681/",
                "a-very-long-app-id not installed  http://127.0.0.1:35682/start",
                "webui        starting       http://127.0.0.1:35683/",
            }));
  // Only the apps whose containers all run are asked, each once.
  EXPECT_EQ(world.probes, (std::vector<std::pair<std::uint16_t, std::string>>{{35678, "/ready"}, {35683, "/ready"}}));
}

TEST_F(ListCommand, WithoutRuntimeEveryAppIsUnknownAndTheMessageFollows) {
  world.runner.reply_error(kPodmanPs, RunError::program_not_found());
  world.runner.reply_error(kDockerPs, RunError::program_not_found());
  // Keeps n8n and gitea only, one with the recipe's port and one with a port from its settings:
  // addresses need no runtime.
  context.catalogue.recipes.resize(2);
  data.write("apps/gitea/.env", "VANTRO_PORT=8080\n");

  const Outcome outcome = dispatch_command(context, {"list"});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(world.output.text(),
            kHeader + "\n"
                      "n8n          unknown        http://127.0.0.1:35678/\n"
                      "gitea        unknown        http://127.0.0.1:8080/\n"
                      "\n"
                      "No usable container runtime was found.\n  Podman is not installed.\n"
                      "  Docker is not installed.\nSet it up with: velmo setup\n");
  // Without a listing no state can be worked out, so not even an app that might be running is
  // asked.
  EXPECT_TRUE(world.probes.empty());
}

TEST_F(ListCommand, StoppedPodmanIsNotPreparedEvenOnWindows) {
  // Any machine command would be an unscripted call and fail the test.
  world.runner.reply(kPodmanPs, "", 125, "Error: machine not running\n");
  // Exit code 1 without any text still means that Docker is installed, unlike program_not_found in
  // the test above.
  world.runner.reply(kDockerPs, "", 1);
  ASSERT_TRUE(dispatch_command(context, {"status"}).ok());
  // Docker is asked because Podman's listing failed, and neither is asked a second time.
  EXPECT_EQ(world.runner.command_lines(), (std::vector<std::string>{kPodmanPs, kDockerPs}));
  EXPECT_TRUE(world.output.text().ends_with("\n    It said: Error: machine not running\n"
                                            "  Docker is installed but not running. Start the Docker service.\n"
                                            "Start it and try again.\n"));
}

TEST_F(ListCommand, LsAndStatusPrintTheSameTable) {
  std::vector<std::string> outputs;
  for (const std::string word : {"list", "ls", "status"}) {
    FakeWorld fresh;
    // The states are bare words here, not phrases such as "Up 3 minutes ago"; both forms are
    // understood.
    fresh.runner.reply(kPodmanPs, "vantro-n8n\texited\t\nvantro-wiki\trunning\t\n");
    CoreContext made = fresh.context(data.path());
    // The three contexts share one catalogue and one data folder, so a difference between the
    // outputs could only come from the command word.
    made.catalogue = context.catalogue;
    ASSERT_TRUE(dispatch_command(made, {word}).ok()) << word;
    outputs.push_back(fresh.output.text());
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
  EXPECT_TRUE(outputs[0].starts_with(kHeader + "\nn8n          exited         http"));
}

// The console asks the listing before the catalogue is there: the table is the one of the
// catalogue given afterwards, from the one listing asked ahead. Only list takes it.
TEST_F(ListCommand, AListingAskedAheadGivesTheSameTable) {
  world.runner.reply(kPodmanPs, "vantro-n8n\texited\t\nvantro-wiki\trunning\t\n");
  const std::vector<Recipe> recipes = context.catalogue.recipes;
  // Empties the catalogue so that the rows can come only from what the helper thread puts back.
  context.catalogue.recipes.clear();
  ListingAhead ahead(context, [&] { context.catalogue.recipes = recipes; });
  // The constructor has joined its helper by now, so the recipes can be read here without a lock.
  ASSERT_TRUE(dispatch_command(context, {"ls"}, &ahead).ok());
  // A second listing would show up as a second command line.
  EXPECT_EQ(world.runner.command_lines(), std::vector<std::string>{kPodmanPs});
  EXPECT_TRUE(world.output.text().starts_with(kHeader + "\nn8n          exited         http://127.0.0.1:35678/\n"));
  // The heading and six apps make seven lines.
  EXPECT_EQ(world.output.lines().size(), 7u);

  EXPECT_TRUE(command_lists_first({"status"}));
  for (const Words& words : {Words{}, Words{"start", "n8n"}, Words{"help"}}) EXPECT_FALSE(command_lists_first(words));
}

}  // namespace
}  // namespace velmo::testing
