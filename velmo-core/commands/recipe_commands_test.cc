// check, add and forget with a fake runner: recipes from web addresses (curl is scripted),
// the own-shelf sentence, and what forget looks at before it takes a recipe out.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/catalogue.h"
#include "catalogue/own_shelf.h"
#include "catalogue/recipe_store.h"
#include "commands/command_handlers.h"
#include "commands/recipe_operations.h"
#include "recipe/recipe_check.h"
#include "recipe/summary.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using testing::FakeWorld;
using testing::read_text;
using testing::TempFolder;

// What forget asks before it takes a recipe out. The fake runner needs the exact line.
constexpr const char* kListing = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";

// The service named like the id is the app itself, and cache is its helper, whose container is
// vantro-tool-cache.
const std::string kRecipe =
    "services:\n"
    "  tool:\n"
    "    image: docker.io/library/busybox:1.36\n"
    "    ports:\n"
    "      - 127.0.0.1:${VANTRO_PORT}:8080\n"
    "  cache:\n"
    "    image: docker.io/library/redis:7.2\n"
    "x-velmo:\n"
    "  format: 2\n"
    "  id: tool\n"
    "  name: Tool\n"
    "  category: Tools\n"
    "  summary: A test app.\n"
    "  port: 40001\n"
    "  ready: /\n";

// Spelled out again here and not shared with the command, so a changed sentence fails the tests.
const char* const kUnreviewed =
    "Nobody has reviewed this recipe. It runs a program from the image named above: add it only if you "
    "trust who gave it to you.";
const char* const kReviewed =
    "It comes from the Velmo's own shelf. The Velmo team tries every recipe before it is put there.";

class RecipeCommandsTest : public ::testing::Test {
 protected:
  // Reads the catalogue from disk at the time of the call, so a test that needs a recipe in the
  // list must store it first.
  CoreContext context() {
    CoreContext made = world.context(home.path());
    made.catalogue = load_catalogue(home.path());
    return made;
  }
  // Scripts one download; a test that fetches the same address twice calls this twice. The address
  // comes after "--", so curl cannot take it for an option, and 65536 bytes is a limit of 64 KiB.
  void serve(const std::string& address, const std::string& text) {
    world.runner.reply("curl -q --globoff --fail --silent --show-error --location --max-redirs 3 --proto =https "
                       "--proto-redir =https --max-filesize 65536 --max-time 20 -- " + address,
                       text);
  }
  // The first "\n" ends the summary's last line and the second makes the blank line before the
  // next sentence.
  std::string added_output(const std::string& review) {
    return recipe_summary(check_recipe(kRecipe).value()) + "\n\nTool is in the list now.\n" + review +
           "\nStart it with: velmo start tool\n";
  }
  std::filesystem::path recipes() const { return home.path() / "recipes"; }

  TempFolder home;
  FakeWorld world;
};

// A host that keeps its catalogue for long replaces it with the one these hand back.
TEST_F(RecipeCommandsTest, AddingAndForgettingHandBackTheNewCatalogue) {
  const std::filesystem::path file = home.write("tool.yaml", kRecipe);
  CoreContext ctx = context();
  Result<AddedRecipe> added = add_recipe(ctx, file.string());
  ASSERT_TRUE(added) << added.message();
  // Four built-in apps and the added one, which stands last.
  ASSERT_EQ(added->catalogue.recipes.size(), 5u);
  EXPECT_EQ(added->catalogue.recipes.back().id, "tool");

  // An empty listing means that no container of the app is left, so forget may go on.
  world.runner.reply(kListing, "");
  Result<Catalogue> forgotten = forget_app(ctx, added->catalogue.recipes.back());
  ASSERT_TRUE(forgotten) << forgotten.message();
  EXPECT_EQ(forgotten->recipes.size(), 4u);
}

TEST_F(RecipeCommandsTest, UsageWithoutASecondWord) {
  CoreContext c = context();
  EXPECT_EQ(check(c, {"check"}).message(), "Usage: velmo check <file>");
  EXPECT_EQ(add(c, {"add"}).message(), "Usage: velmo add <file>");
  EXPECT_EQ(forget(c, {"forget"}).message(), "Usage: velmo forget <app>");
  // Missing words are reported through the outcome only.
  EXPECT_EQ(world.output.text(), "");
}

TEST_F(RecipeCommandsTest, AddFromTheOwnShelfSaysItWasReviewed) {
  const std::string& shelf = own_shelf_address();
  // Keeps the shelf's address up to and including its last slash, so the recipe lies beside the
  // shelf's own file. That is enough to count as coming from the shelf.
  const std::string address = shelf.substr(0, shelf.rfind('/') + 1) + "tool.yaml";
  serve(address, kRecipe);
  CoreContext c = context();
  ASSERT_TRUE(add(c, {"add", address}));
  EXPECT_EQ(world.output.text(), added_output(kReviewed));
  EXPECT_EQ(read_text(recipes() / "tool.yaml"), kRecipe);
  // The record holds the address on its first line and the digest of the recipe's text on its
  // second, which ties the source to this very text.
  EXPECT_EQ(read_text(recipes() / "tool.from"), address + "\n" + recipe_digest(kRecipe) + "\n");
}

TEST_F(RecipeCommandsTest, AddFromAnyOtherAddressSaysNobodyReviewedIt) {
  const std::string address = "https://shelf.test/shelf/tool.yaml";
  serve(address, kRecipe);
  CoreContext c = context();
  ASSERT_TRUE(add(c, {"add", address}));
  EXPECT_EQ(world.output.text(), added_output(kUnreviewed));
  // Loads the catalogue anew, so the source is proved to come from disk and not from the context
  // in memory.
  EXPECT_EQ(load_catalogue(home.path()).recipes.back().source, address);
}

TEST_F(RecipeCommandsTest, AddSucceedsWithoutASourceWhenTheRecordCannotBeWritten) {
  const std::string& shelf = own_shelf_address();
  const std::string address = shelf.substr(0, shelf.rfind('/') + 1) + "tool.yaml";
  serve(address, kRecipe);
  std::filesystem::create_directories(recipes() / "tool.from");  // a folder where the record belongs
  CoreContext c = context();
  ASSERT_TRUE(add(c, {"add", address}));
  // The address is one of the own shelf, yet the warning appears: with no record the source is
  // unknown, and the cautious sentence is used. The add itself still succeeds.
  EXPECT_EQ(world.output.text(), added_output(kUnreviewed));
  EXPECT_EQ(read_text(recipes() / "tool.yaml"), kRecipe);
}

TEST_F(RecipeCommandsTest, RecipeProblemsStandUnderTheAddressAsTyped) {
  const std::string address = "https://shelf.test/broken.yaml";
  serve(address, "services:\n");
  // The second reply is for add, which downloads the text again after check has done so.
  serve(address, "services:\n");
  CoreContext c = context();
  const std::string problem =
      address + "\n  The file has no \"x-velmo\" block. It tells the Velmo the app's name, its port and how "
                "to see that it is ready.";
  EXPECT_EQ(check(c, {"check", address}).message(), problem);
  EXPECT_EQ(add(c, {"add", address}).message(), problem);
  EXPECT_EQ(world.output.text(), "");
  // A refused recipe must not even leave the folder behind.
  EXPECT_FALSE(std::filesystem::exists(recipes()));
}

TEST_F(RecipeCommandsTest, AddOfABuiltInIdIsAProblemOfTheRecipe) {
  std::string text = kRecipe;
  // Both searched texts are 8 characters long. The service is renamed along with the id, so the
  // two still match and the taken id is the one problem left.
  text.replace(text.find("id: tool"), 8, "id: gitea");
  text.replace(text.find("  tool:\n"), 8, "  gitea:\n");
  const auto file = home.write("mine.yaml", text);
  CoreContext c = context();
  EXPECT_EQ(add(c, {"add", file.string()}).message(),
            file.string() + "\n  The id \"gitea\" belongs to Gitea, which is built in. Choose another id.");
  EXPECT_FALSE(std::filesystem::exists(recipes()));
}

TEST_F(RecipeCommandsTest, CheckOfAReplacementSaysSoAndWritesNothing) {
  ASSERT_TRUE(keep_recipe(home.path(), kRecipe));
  // The added comment line changes the text but not the summary, so the last check below can tell
  // the stored recipe from the new one.
  const auto file = home.write("new.yaml", kRecipe + "# the next version\n");
  CoreContext c = context();
  ASSERT_TRUE(check(c, {"check", file.string(), "ignored"}));
  EXPECT_EQ(world.output.text(), recipe_summary(check_recipe(kRecipe).value()) +
                                     "\n\nThe recipe is complete. This Velmo could run it.\n"
                                     "It would replace the recipe with the same id that was added before.\n");
  EXPECT_EQ(read_text(recipes() / "tool.yaml"), kRecipe);
}

TEST_F(RecipeCommandsTest, ForgetWaitsWhileAHelperContainerExists) {
  ASSERT_TRUE(keep_recipe(home.path(), kRecipe));
  // Only the helper's container is listed, and it has exited. One leftover container is enough to
  // keep the recipe, which remove still needs.
  world.runner.reply(kListing, "vantro-tool-cache\tExited (0) 2 minutes ago\tmap[vantro.app:tool]\n");
  CoreContext c = context();
  EXPECT_EQ(forget(c, {"forget", "tool"}).message(), "Tool is still installed. Remove it first: velmo remove tool");
  EXPECT_TRUE(std::filesystem::exists(recipes() / "tool.yaml"));
}

TEST_F(RecipeCommandsTest, ForgetTakesOutTheRecipeAndItsSource) {
  ASSERT_TRUE(keep_recipe(home.path(), kRecipe));
  // Recorded for the same text that was kept, so there is a tool.from for forget to delete.
  ASSERT_TRUE(record_source(home.path(), "tool", "https://shelf.test/tool.yaml", kRecipe));
  home.write("apps/tool/.env", "VANTRO_PORT=40001\n");
  // A container of another app does not hold forget back.
  world.runner.reply(kListing, "vantro-other\trunning\t\n");
  CoreContext c = context();
  ASSERT_TRUE(forget(c, {"forget", "tool"}));
  EXPECT_EQ(world.output.text(), "Tool is out of the list. Its data and settings were not touched.\n");
  EXPECT_FALSE(std::filesystem::exists(recipes() / "tool.yaml"));
  EXPECT_FALSE(std::filesystem::exists(recipes() / "tool.from"));
  EXPECT_EQ(read_text(home.path() / "apps/tool/.env"), "VANTRO_PORT=40001\n");
  EXPECT_EQ(load_catalogue(home.path()).recipes.size(), 4u);
}

TEST_F(RecipeCommandsTest, ForgetDeletesOnlyTheFileNamedAfterTheId) {
  // The catalogue finds the recipe by the id inside the file, so forget accepts "tool". It then
  // looks for tool.yaml, which does not exist, and reports the system's error instead of deleting
  // a file with another name.
  home.write("recipes/my-tool.yaml", kRecipe);
  world.runner.reply(kListing, "");
  CoreContext c = context();
  EXPECT_EQ(forget(c, {"forget", "tool"}).message(),
            "The recipe of Tool could not be taken out: No such file or directory");
  EXPECT_TRUE(std::filesystem::exists(recipes() / "my-tool.yaml"));
}

}  // namespace
}  // namespace velmo
