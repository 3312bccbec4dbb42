// velmo check, add and forget as a process: what reaches standard output and standard error,
// the exit code, and what stays in the data folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/own_shelf.h"
#include "catalogue/recipe_store.h"
#include "support/fake_podman.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// The image is the same in each recipe made here, so summary() can spell it out and needs only the
// port. The note makes two recipes differ in text, beyond their port.
std::string recipe(int port, const std::string& extra_note = "") {
  return tool_recipe_text("docker.io/library/busybox:1.36", port, extra_note);
}

// What check and add both print first on standard output. It ends with its own newline, so an
// expected text that goes on with "\n" has an empty line after the summary.
std::string summary(int port) {
  return "Tool (Tools)\n"
         "  A small test app.\n"
         "  Image:    docker.io/library/busybox:1.36\n"
         "  Address:  http://127.0.0.1:" + std::to_string(port) + "/ (this computer only)\n"
         "  Data:     none is kept\n";
}

// Each test gets three fresh folders: velmo's data folder, its PATH, and a place outside both for
// the recipe files given to it. So whatever turns up in the data folder was put there by velmo or
// by the test's own home.write.
class RecipeCommandsProcessTest : public ::testing::Test {
 protected:
  // PATH is only the tools folder: no podman or docker of this machine is ever found.
  ProcessResult velmo(const std::vector<std::string>& words) {
    return run_process(VELMO_BINARY, words, velmo_environment_with_path(home.path(), tools.path().string()));
  }
  // Named after the recipe's id, not after the file that was added: v1.yaml and v2.yaml both end
  // up here.
  std::filesystem::path recipe_file() const { return home.path() / "recipes" / "tool.yaml"; }

  TempFolder home;
  // Empty until a test makes a FakePodman in it; without one, velmo finds no runtime at all.
  TempFolder tools;
  TempFolder work;
};

TEST_F(RecipeCommandsProcessTest, CheckShowsTheSummaryThenThePortConflict) {
  // Open WebUI is not installed here, yet its port counts as taken. The summary still goes to
  // standard output, and only the conflict goes to standard error.
  const auto file = work.write("tool.yaml", recipe(33000));
  const ProcessResult result = velmo({"check", file.string()});
  EXPECT_EQ(result.out, summary(33000));
  EXPECT_EQ(result.err, "velmo: Port 33000 is the port of Open WebUI. Choose another one.\n");
  EXPECT_EQ(result.exit_code, 1);
}

TEST_F(RecipeCommandsProcessTest, CheckOfACompleteRecipeChangesNothing) {
  const auto file = work.write("tool.yaml", recipe(40001));
  const ProcessResult result = velmo({"check", file.string()});
  EXPECT_EQ(result.out, summary(40001) + "\nThe recipe is complete. This Velmo could run it.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  // The test wrote only to the work folder, so a recipes folder here could only come from check.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes"));
}

TEST_F(RecipeCommandsProcessTest, AddFromAFileIsNeverCalledReviewed) {
  // Even an old record saying the same text came from the maker's shelf is not used.
  const std::string text = recipe(40001);
  const std::string& shelf = own_shelf_address();
  // Two lines: the shelf's address up to and including its last slash with the recipe's file name
  // added, then the digest. The digest is that of the very text added below, so a mismatch cannot
  // be why the record goes unused.
  const std::string record = shelf.substr(0, shelf.rfind('/') + 1) + "tool.yaml\n" + recipe_digest(text) + "\n";
  home.write("recipes/tool.from", record);
  const auto file = work.write("tool.yaml", text);
  const ProcessResult result = velmo({"add", file.string()});
  EXPECT_EQ(result.out, summary(40001) +
                            "\nTool is in the list now.\n"
                            "Nobody has reviewed this recipe. It runs a program from the image named above: "
                            "add it only if you trust who gave it to you.\n"
                            "Start it with: velmo start tool\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_text(recipe_file()), text);
  EXPECT_EQ(read_text(home.path() / "recipes" / "tool.from"), record);  // left as it was

  // The choices name the built-in apps first and then the added one, which shows that a later run
  // reads the recipe back. No runtime is on PATH, yet the unknown name is what gets reported.
  const ProcessResult known = velmo({"forget", "nope"});
  EXPECT_EQ(known.err, "velmo: Unknown app \"nope\". Choose: n8n, gitea, open-webui, ollama, tool.\n");
}

TEST_F(RecipeCommandsProcessTest, AddOfTheSameIdReplacesTheRecipeAndKeepsTheSettings) {
  // Must succeed, or the second add would have nothing to replace.
  ASSERT_EQ(velmo({"add", work.write("v1.yaml", recipe(40001)).string()}).exit_code, 0);
  home.write("apps/tool/.env", "VANTRO_PORT=40001\n");
  const std::string second = recipe(40002, "# second version\n");
  const ProcessResult result = velmo({"add", work.write("v2.yaml", second).string()});
  // The summary gives the new recipe's port, 40002, although the settings still say 40001.
  EXPECT_EQ(result.out, summary(40002) +
                            "\nTool is in the list now.\n"
                            "Nobody has reviewed this recipe. It runs a program from the image named above: "
                            "add it only if you trust who gave it to you.\n"
                            "It replaces the recipe added before. The next start makes the container anew; "
                            "its data stays.\n"
                            "Start it with: velmo start tool\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_text(recipe_file()), second);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes" / "tool.from"));
  EXPECT_EQ(read_text(home.path() / "apps/tool/.env"), "VANTRO_PORT=40001\n");
}

TEST_F(RecipeCommandsProcessTest, ForgetOfABuiltInAppNeedsNoRuntime) {
  const ProcessResult result = velmo({"forget", "n8n"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "velmo: n8n is built in and stays in the list.\n");
  EXPECT_EQ(result.exit_code, 1);
}

TEST_F(RecipeCommandsProcessTest, ForgetOfAnAddedAppWithoutRuntimeGivesTheRuntimeMessage) {
  // A recipe file placed here directly counts as an added app, without a run of add. Forgetting it
  // needs the container listing, so with no runtime velmo refuses and keeps the file.
  home.write("recipes/tool.yaml", recipe(40001));
  const ProcessResult result = velmo({"forget", "tool"});
  EXPECT_EQ(result.err,
            "velmo: No usable container runtime was found.\n"
            "  Podman is not installed.\n"
            "  Docker is not installed.\n"
            "Set it up with: velmo setup\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(std::filesystem::exists(recipe_file()));
}

TEST_F(RecipeCommandsProcessTest, ForgetIsRefusedWhileTheContainerExists) {
  home.write("recipes/tool.yaml", recipe(40001));
  FakePodman podman(tools.path());
  // Answers the first forget only; the listing after it answers the second, as if the container
  // had been removed in between. A stopped container is enough for a refusal.
  podman.listing({"vantro-tool\tExited (0) 5 seconds ago\tmap[vantro.app:tool]"}, 1);
  // Not empty on purpose: another app's container must not hold up the forgetting of this one.
  podman.listing({"vantro-n8n\trunning\t"});
  const ProcessResult refused = velmo({"forget", "tool"});
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "velmo: Tool is still installed. Remove it first: velmo remove tool\n");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(std::filesystem::exists(recipe_file()));

  // Written before the second forget, so that its survival below means something.
  home.write("apps/tool/.env", "VANTRO_PORT=40001\n");
  const ProcessResult forgotten = velmo({"forget", "tool"});
  EXPECT_EQ(forgotten.out, "Tool is out of the list. Its data and settings were not touched.\n");
  EXPECT_EQ(forgotten.err, "");
  EXPECT_EQ(forgotten.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(recipe_file()));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "apps/tool/.env"));
  EXPECT_EQ(podman.calls(), std::vector<std::string>(2, kListingArguments));  // it only looked

  // Forgetting twice is an error, not a quiet success: the id is unknown again and gone from the
  // choices.
  const ProcessResult again = velmo({"forget", "tool"});
  EXPECT_EQ(again.err, "velmo: Unknown app \"tool\". Choose: n8n, gitea, open-webui, ollama.\n");
}

}  // namespace
}  // namespace velmo::testing
