// velmo shelf and velmo update's list as processes, with curl against a loopback server
// (under wine, the tests' stand-in for curl).
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/system.h"
#include "support/curl_stand_in.h"
#include "support/fake_podman.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// Checks the built program from outside, by exit code and by the exact text of its output, so a
// change of wording in the program has to be made here too. Each test first lays out what the
// process will meet: answers on the server, files under home, or a PATH that leads to a chosen
// folder. Each call of velmo() then starts a process of its own, so what one command leaves for
// the next is in files under home, such as the list of shelves.
const std::string kRecipe = notes_recipe_text();

class WebProcess : public ::testing::Test {
 protected:
  ProcessResult velmo(const std::vector<std::string>& words, const EnvironmentMap& extra = {}) {
    EnvironmentMap environment = velmo_environment(home.path());
    // Written over the base environment, so an entry in extra wins: a PATH given here replaces the
    // base one whole. An empty value is still set, not removed.
    for (const auto& [name, value] : extra) environment[name] = value;
    return run_process(VELMO_BINARY, words, environment);
  }
  TempFolder home;
  TempFolder tools;
  HttpServer server;
  CurlStandIn curl;
};

TEST_F(WebProcess, NamesListsAndForgetsAShelf) {
  const std::string shelf = server.address("/course/shelf.yaml");
  server.on("/course/shelf.yaml", http_response(200, "shelf: 1\nname: Course\nrecipes:\n  - notes.yaml\n"));
  server.on("/course/notes.yaml", http_response(200, kRecipe));
  // The address is already listed before the add, so this adds a duplicate: it must succeed all
  // the same, and the listing below must show Course once.
  home.write("shelves", shelf + "\n");

  ProcessResult added = velmo({"shelf", "add", shelf});
  EXPECT_EQ(added.err, "");
  EXPECT_EQ(added.exit_code, 0);
  EXPECT_EQ(added.out, "\"" + shelf + "\" is among your shelves now, with 1 recipe. See them with: velmo shelf\n");

  ProcessResult listed = velmo({"shelf"});
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.exit_code, 0);
  // The shelf names its recipe as plain notes.yaml, which is resolved against the shelf's own
  // address: /course/shelf.yaml gives /course/notes.yaml.
  EXPECT_EQ(listed.out, "Course  (" + shelf + ")\n  notes        Notes\n      velmo add " +
                            server.address("/course/notes.yaml") +
                            "\n\nA shelf other than the Velmo's own is kept by whoever gave you its address; the Velmo "
                            "team did not review what is on it.\n\"velmo check <address>\" shows what a recipe would "
                            "run before you add it.\n");

  ProcessResult forgotten = velmo({"shelf", "forget", shelf});
  EXPECT_EQ(forgotten.exit_code, 0);
  EXPECT_EQ(forgotten.out, "The shelf is out of the list. Apps added from it stay.\n");
  EXPECT_EQ(read_text(home.path() / "shelves"), "");
}

TEST_F(WebProcess, SaysSoWhenCurlIsMissing) {
  // The folder exists but holds nothing, so a curl installed on the machine cannot be found
  // through this PATH.
  std::filesystem::create_directories(tools.path() / "empty");
  ProcessResult added =
      velmo({"shelf", "add", server.address("/shelf.yaml")}, {{"PATH", text_from_path(tools.path() / "empty")}});
  EXPECT_EQ(added.exit_code, 1);
  EXPECT_EQ(added.out, "");
  EXPECT_EQ(added.err,
            "velmo: The program \"curl\" is not on this computer; the Velmo fetches with it. Download the file in "
            "your browser and add it from there.\n");
  // A failed add must not even create the list.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "shelves"));
}

TEST_F(WebProcess, UpdateUsesTheBuiltInListWithoutAnAddressOfItsOwn) {
  // A curl that names what it was asked for and fails; asked for anything else, it says so.
  FakePodman asked(tools.path() / "bin", "curl");
  // The options are matched as one text, so their order counts too. curl heeds -q only as the
  // first option, where it skips the user's curlrc.
  asked.on_prefix("-q --globoff --fail --silent --show-error --location --max-redirs 3 --proto =https "
                  "--proto-redir =https --max-filesize 65536 --max-time 20 -- https://velmo.example/velmo/latest.txt",
                  FakePodman::Answer::failure(6, "asked for https://velmo.example/velmo/latest.txt\n"));
  // A value that is no UTF-8 counts as unset; Windows' UTF-16 environment cannot carry one
  // from here.
  std::vector<std::string> unset_values = {""};
  // The byte 0xff occurs nowhere in valid UTF-8. With it the loop runs twice, elsewhere once with
  // the empty value.
  if (kPlatformKey == "linux-x64") unset_values.push_back("\xff");
  for (const std::string& unset : unset_values) {
    ProcessResult looked = velmo({"update", "look"}, {{"PATH", text_from_path(tools.path() / "bin")},
                                                      {"VELMO_UPDATE_ADDRESS", unset}});
    EXPECT_EQ(looked.exit_code, 1);
    // What curl wrote to its error output must come through after "It said:". The address and the
    // closing hint hold for a build without VELMO_SITE.
    EXPECT_EQ(looked.err,
              "velmo: https://velmo.example/velmo/latest.txt could not be fetched.\n    It said: asked for "
              "https://velmo.example/velmo/latest.txt\n  This Velmo was built without a website of its own: "
              "velmo.example is a placeholder that no one serves. A build names its site with the CMake value "
              "VELMO_SITE.\n");
  }
  // An unknown word exits with 1, just as a failed fetch does, so only the message tells them
  // apart.
  ProcessResult usage = velmo({"update", "now"});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.err, "velmo: Usage: velmo update, or: velmo update look\n");
}

}  // namespace
}  // namespace velmo::testing
