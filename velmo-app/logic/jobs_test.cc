// The jobs on the calling thread: against the scripted podman, the fake runner, and curl
// fetching from a loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/sha256.h"
#include "catalogue/builtin_recipes.h"
#include "logic/jobs.h"
#include "logic/job_lanes.h"
#include "logic/line_forwarder.h"
#include "logic/stop_signal.h"
#include "logic/testing/desktop_fixture.h"
#include "catalogue/recipe_store.h"
#include "containers/update_journal.h"
#include "platform/system_runner.h"
#include "support/fake_podman.h"
#include "support/fakes.h"
#include "support/http_server.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::desktop {
namespace {

using namespace std::chrono_literals;
using velmo::testing::FakePodman;
using velmo::testing::FakeRunner;
using velmo::testing::FakeWorld;
using velmo::testing::http_response;
using velmo::testing::HttpServer;
using velmo::testing::TempFolder;

// Runs every program from one folder (where the scripted podman lies) as a real process.
class FolderRunner final : public ProgramRunner {
 public:
  explicit FolderRunner(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // The program's bare name is joined to the folder, so "podman" runs the script the test put
  // there and not one installed on the machine. The joined path goes to the real runner, with the
  // limit and the stop control passed on unchanged.
  RunResult<CapturedOutput> run_captured(const std::string& program, const std::vector<std::string>& arguments,
                                         std::chrono::seconds limit, const RunControl& control) override {
    return system_.run_captured((folder_ / program).string(), arguments, limit, control);
  }
  // Same joining as for captured runs; environment and output mode pass through untouched.
  RunResult<std::optional<std::int32_t>> run_attached(const std::string& program,
                                                      const std::vector<std::string>& arguments,
                                                      const Environment& environment, OutputMode mode,
                                                      const RunControl& control) override {
    return system_.run_attached((folder_ / program).string(), arguments, environment, mode, control);
  }

 private:
  std::filesystem::path folder_;
  SystemRunner system_{true};
};

// Builds a reply for a whole command family, as FakeRunner::always takes it. The arguments run
// output, exit code, error text, while CapturedOutput is filled output, error text, exit code, so
// the order changes on the way.
FakeRunner::Reply captured(std::string out, int exit_code = 0, std::string err = {}) {
  FakeRunner::Reply reply;
  reply.output = CapturedOutput{std::move(out), std::move(err), exit_code};
  return reply;
}

// The fake runner finds its reply by the command line, so this text must equal what the core asks,
// down to the real tab characters between the columns. A change to the core's listing format has
// to be made here and in the docker variant below.
const std::string kListing = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";

// Gives each test a temporary data folder, a world of fakes and a sender that records what is
// posted. The job functions run on the test's own thread, so the recorded events can be read
// without a lock as soon as a call returns.
class JobsTest : public ::testing::Test {
 protected:
  // A context over the temporary folder with the four built-in apps as its catalogue. Its programs
  // go to the world's fake runner; tests that want real processes point context.runner at a runner
  // of their own, which has to outlive the context's use.
  CoreContext fake_context() {
    CoreContext context = world.context(home.path());
    context.catalogue.recipes = builtin_recipes();
    return context;
  }
  // Kept in the order of posting, which the tests rely on when they index into it.
  std::vector<HostEvent> posted;
  // Returning true tells the caller that the events are still taken. The watcher goes on for as
  // long as it gets that answer, so a test that lets it loop needs a sender that turns false.
  EventSender post = [this](HostEvent event) {
    posted.push_back(std::move(event));
    return true;
  };
  TempFolder home;
  FakeWorld world;
};

// Covers the four outcomes of one reading: a running app that answers, a stopped one, one without
// a container and a running one that does not answer yet.
TEST_F(JobsTest, StateReaderAgainstTheScriptedPodman) {
  TempFolder bin;
  FakePodman podman(bin.path());
  // Each row is name, status and labels. Two rows have an empty label column, and their apps are
  // still expected to be recognised, by the container's name. The third built-in app has no row at
  // all and must come out as not installed.
  podman.listing({"vantro-n8n\tUp 5 minutes ago\tmap[vantro.app:n8n]", "vantro-gitea\tExited (0) 2 minutes ago\t",
                  "vantro-ollama\tUp 1 second ago\t"});
  // The port in the settings file decides the address: n8n is expected at 40000. No such file is
  // written for gitea, which is expected at 33009.
  home.write("apps/n8n/.env", "VANTRO_PORT=40000\n");
  // One answer for each running container, in catalogue order: the 200 makes n8n Ready, the
  // refusal leaves ollama Starting. The stopped gitea and the app that is not installed take none.
  world.probe_answers = {ProbeAnswer{true, 200}, ProbeAnswer{false, 0}};
  FolderRunner runner(bin.path());
  CoreContext context = fake_context();
  context.runner = &runner;

  const event::StatesRead read = read_states(context);
  ASSERT_TRUE(read.reading.ok()) << read.reading.message();
  EXPECT_EQ(read.reading->runtime_name, "Podman");
  ASSERT_EQ(read.reading->apps.size(), 4u);
  const std::vector<AppReading>& apps = read.reading->apps;
  EXPECT_EQ(apps[0].id, "n8n");
  EXPECT_EQ(apps[0].state.kind, AppState::Kind::Ready);
  EXPECT_EQ(apps[0].address, "http://127.0.0.1:40000/");
  EXPECT_EQ(apps[1].state.kind, AppState::Kind::ContainerState);
  EXPECT_EQ(apps[1].state.container_state, "exited");
  EXPECT_EQ(apps[1].address, "http://127.0.0.1:33009/");
  EXPECT_EQ(apps[2].state.kind, AppState::Kind::NotInstalled);
  EXPECT_EQ(apps[3].state.kind, AppState::Kind::Starting);
  // The probes prove that only the two running containers were asked, each at its own port and
  // ready path. Gitea's 33009 is absent although its address was filled in.
  EXPECT_EQ(world.probes, (std::vector<std::pair<std::uint16_t, std::string>>{{40000, "/"}, {31434, "/api/version"}}));
  EXPECT_EQ(podman.calls().size(), 1u) << "one listing for all apps";
  for (const AppReading& app : apps) EXPECT_FALSE(app.kept) << app.id << " has no journal";

  // The journal of an update is read with the states, so the handler never reads a file.
  UpdateJournal done;
  // A finished update that left the old data volume behind. Its 2048 comes back as the third value
  // of the KeptVersion expected below, while n8n, which has no journal, still reports nothing
  // kept.
  done.phase = UpdatePhase::Done;
  done.volumes = {{"vantro-gitea-data", "vantro-gitea-data.previous", "d", 2048}};
  ASSERT_TRUE(write_journal(home.path(), "gitea", done).ok());
  const event::StatesRead again = read_states(context);
  ASSERT_TRUE(again.reading.ok()) << again.reading.message();
  EXPECT_EQ(again.reading->apps[1].kept, (KeptVersion{true, "", 2048, true, std::nullopt}));
  EXPECT_FALSE(again.reading->apps[0].kept);
}

// Podman is there but its listing fails with exit code 125. The reading as a whole must then fail,
// and not come back as a list of apps that are not installed.
TEST_F(JobsTest, StateReaderWithoutARuntime) {
  TempFolder bin;
  FakePodman podman(bin.path());
  podman.on(velmo::testing::kListingArguments, FakePodman::Answer::failure(125, "Error: cannot connect to Podman\n"));
  FolderRunner runner(bin.path());
  CoreContext context = fake_context();
  context.runner = &runner;
  const event::StatesRead read = read_states(context);
  ASSERT_FALSE(read.reading.ok());
  // Only the opening sentence is compared, since the text after it depends on how each runtime
  // failed.
  EXPECT_TRUE(read.reading.message().starts_with("No usable container runtime was found.\n"))
      << read.reading.message();
}

TEST_F(JobsTest, ResumeBringsBackWhatWasRunning) {
  CoreContext context = fake_context();
  // With no app marked the job succeeds before it looks for a runtime, so a machine without one
  // still starts without an error.
  EXPECT_TRUE(resume_apps(context).outcome.ok());
  EXPECT_TRUE(world.runner.calls().empty()) << "nothing was marked, nothing asked";

  // The mark is the file's presence; its content is empty. This one file is what turns the second
  // call into a search for a runtime.
  home.write("apps/gitea/running", "");
  // Both runtimes have to be scripted as not found: podman failing alone would leave docker as a
  // possible answer.
  world.runner.reply_error(kListing, RunError::program_not_found());
  world.runner.reply_error("docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}", RunError::program_not_found());
  const event::Resumed resumed = resume_apps(context);
  ASSERT_FALSE(resumed.outcome.ok());
  EXPECT_TRUE(resumed.outcome.message().starts_with("No usable container runtime was found."));
}

// Lines travel through the forwarder as events during the run, while the ending is the function's
// return value. That is why one stop leaves a single posted event, and ActionDone is checked on
// the returned value.
TEST_F(JobsTest, AppActionForwardsItsLinesThenEnds) {
  CoreContext context = world.context(home.path());
  context.catalogue.recipes = {velmo::testing::probe_recipe()};
  // The context keeps a plain pointer to the forwarder, so the forwarder has to live as long as
  // actions run through that context.
  LineForwarder forwarder("probe", post);
  context.output = &forwarder;
  world.runner.reply(kListing, "vantro-probe\trunning\t\n");
  world.runner.reply("podman stop vantro-probe", "");
  const event::ActionDone done = run_action(context, "probe", AppVerb::Stop);
  EXPECT_EQ(done.id, "probe");
  EXPECT_TRUE(done.outcome.ok());
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(std::get<event::ProgressLine>(posted[0]).line, "Probe is stopped.");
  EXPECT_EQ(std::get<event::ProgressLine>(posted[0]).id, "probe");

  // "model" names no app: the model goes into Ollama, whichever app asked for it.
  context.catalogue.recipes = builtin_recipes();
  // The built-in catalogue replaces the probe recipe first, because the command goes to Ollama's
  // container and that app must be known. The request names "open-webui", yet the pull runs in
  // vantro-ollama.
  world.runner.reply(kListing, "vantro-ollama\trunning\t\n");
  world.probe_answers = {ProbeAnswer{true, 200}};
  world.runner.reply_attached("podman exec vantro-ollama ollama pull llama3.2:3b", 0);
  const event::ActionDone model = run_action(context, "open-webui", AppVerb::Model);
  // The answer carries the id of the app that asked, not Ollama's, so the receiver can match it to
  // its request.
  EXPECT_EQ(model.id, "open-webui");
  EXPECT_TRUE(model.outcome.ok()) << model.outcome.message();
  EXPECT_EQ(world.runner.command_lines().back(), "podman exec vantro-ollama ollama pull llama3.2:3b");
}

// The window's way back and letting go run the console's operations, with their sentences.
TEST_F(JobsTest, RollbackAndLettingGoRunTheCoreOperations) {
  CoreContext context = world.context(home.path());
  context.catalogue.recipes = {velmo::testing::probe_recipe()};
  LineForwarder forwarder("probe", post);
  context.output = &forwarder;
  world.runner.reply(kListing, "vantro-probe\trunning\t\n");
  // With nothing kept, going back is a failure with its own sentence, while letting go, tried
  // next, is a success: the state it is asked for already holds.
  const event::ActionDone back = run_action(context, "probe", AppVerb::Rollback);
  EXPECT_EQ(back.id, "probe");
  EXPECT_EQ(back.outcome.message(), "Probe has no previous version kept.");

  world.runner.reply(kListing, "vantro-probe\trunning\t\n");
  const event::ActionDone let_go = run_action(context, "probe", AppVerb::LetGo);
  EXPECT_TRUE(let_go.outcome.ok()) << let_go.outcome.message();
  // Checked with ASSERT because back() on an empty vector is undefined.
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(std::get<event::ProgressLine>(posted.back()).line, "Probe keeps no previous version.");
}

// Stopping must also remove the "running" mark; otherwise the next resume would bring the app
// back.
TEST_F(JobsTest, QuitStopsEveryApp) {
  home.write("apps/n8n/running", "");
  CoreContext context = fake_context();
  world.runner.reply(kListing, "vantro-n8n\trunning\t\n");
  world.runner.reply("podman stop vantro-n8n", "");
  EXPECT_TRUE(stop_all_apps(context).outcome.ok());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "apps/n8n/running"));
  EXPECT_EQ(world.runner.command_lines().back(), "podman stop vantro-n8n");

  // The mark is gone after the first call, yet the app is stopped again: the listing that shows it
  // running is enough.
  world.runner.reply(kListing, "vantro-n8n\trunning\t\n");
  world.runner.reply("podman stop vantro-n8n", "", 125, "Error: it will not stop\n");
  const event::QuitDone failed = stop_all_apps(context);
  ASSERT_FALSE(failed.outcome.ok());
  // The failure quotes the full command and then the program's error text, with its final newline
  // removed.
  EXPECT_EQ(failed.outcome.message(), "\"podman stop vantro-n8n\" failed.\n    It said: Error: it will not stop");
}

// Feeds text cut at awkward places and checks that lines are put together before they are trimmed,
// repaired and posted.
TEST(LineForwarder, WholeTrimmedLinesOnly) {
  std::vector<std::string> lines;
  LineForwarder forwarder("n8n", [&](HostEvent event) {
    lines.push_back(std::get<event::ProgressLine>(event).line);
    return false;  // a loop that has ended: the lines are dropped, the writer goes on
  });
  // No line break yet, so nothing is posted. The next write completes it to "  Pulling image" with
  // a carriage return, and trimming both ends gives "Pulling image". The blank line and the one of
  // spaces post nothing.
  forwarder.write("  Pulling ");
  forwarder.write("image\r\n\n   \nhalf\xff");
  // The byte ff is not valid UTF-8 and becomes the replacement character (ef bf bd) between "half"
  // and "way". The bytes e2 80 83 are an em space, which is trimmed like a plain one. The last
  // piece has no line break and stays in the buffer.
  forwarder.write("way\n\xe2\x80\x83 done \xe2\x80\x83\nnever posted");
  EXPECT_EQ(lines, (std::vector<std::string>{"Pulling image", "half\xef\xbf\xbdway", "done"}));
}

// Fetches for real: curl runs through the system runner against a loopback server, while the data
// folder stays temporary.
class ShelfJobTest : public JobsTest {
 protected:
  // Two shelves offer the same recipe text at different addresses, so a recipe's source cannot be
  // told from its text alone. The first shelf also lists gone.yaml, for which the server has no
  // answer set up.
  void SetUp() override {
    server.on("/s/shelf.yaml", http_response(200, "shelf: 1\nname: Course\nrecipes:\n  - notes.yaml\n  - gone.yaml\n"));
    server.on("/s/notes.yaml", http_response(200, notes));
    server.on("/t/shelf.yaml", http_response(200, "shelf: 1\nname: Second\nrecipes:\n  - notes.yaml\n"));
    server.on("/t/notes.yaml", http_response(200, notes));
    // The list of shelves is a file with one address per line. It is written here because the
    // server's address is known only at run time.
    home.write("shelves", server.address("/s/shelf.yaml") + "\n");
    context = fake_context();
    context.runner = &runner;
  }
  // One text serves both shelves and the added recipe in the data folder. Sources are matched on
  // the text, so the copies must be identical; a single added line breaks the match.
  std::string notes =
      "name: vantro-notes\nservices:\n  notes:\n    image: registry.example/notes:1.0\n    container_name: "
      "vantro-notes\n    ports:\n      - 127.0.0.1:${VANTRO_PORT}:8080\nx-velmo:\n  format: 1\n  id: notes\n  name: "
      "Notes\n  category: Test\n  summary: A test app.\n  port: 35001\n  ready: /\n  open: /\n";
  HttpServer server;
  SystemRunner runner{true};
  CoreContext context;
};

TEST_F(ShelfJobTest, FetchesEveryShelfOfTheList) {
  const event::ShelvesFetched fetched = fetch_all_shelves(context, ShelfOperation::None, "");
  EXPECT_FALSE(fetched.failure);
  ASSERT_EQ(fetched.result.shelves.size(), 1u);
  const ShelfResult& shelf = fetched.result.shelves[0];
  EXPECT_EQ(shelf.name, "Course");
  ASSERT_EQ(shelf.entries.size(), 2u);
  EXPECT_EQ(shelf.entries[0].recipe->name, "Notes");
  EXPECT_EQ(shelf.entries[0].state.kind, EntryState::Kind::New);
  // A recipe that cannot be fetched spoils its own entry alone: the shelf keeps its name and its
  // other entry, and the job reports no failure.
  EXPECT_EQ(shelf.entries[1].state.kind, EntryState::Kind::Unusable);
  EXPECT_FALSE(shelf.entries[1].text);
}

TEST_F(ShelfJobTest, AddsOrTakesOutAShelfFirst) {
  const event::ShelvesFetched added = fetch_all_shelves(context, ShelfOperation::Add, server.address("/t/shelf.yaml"));
  EXPECT_FALSE(added.failure);
  // The new shelf goes to the end of the list. It is also saved, since the next call, which adds
  // nothing, still finds two.
  ASSERT_EQ(added.result.shelves.size(), 2u);
  EXPECT_EQ(added.result.shelves[1].name, "Second");

  const event::ShelvesFetched forgotten =
      fetch_all_shelves(context, ShelfOperation::Forget, "https://nowhere.example/shelf.yaml");
  // A refused operation fills the failure but does not end the job, so the caller gets the message
  // and the shelves together.
  EXPECT_EQ(forgotten.failure, "\"https://nowhere.example/shelf.yaml\" is not among this Velmo's shelves.");
  EXPECT_EQ(forgotten.result.shelves.size(), 2u) << "the list is fetched all the same";
}

// An added recipe whose text a shelf entry offers gets the entry as its source; one with a
// valid source of its own, or another text, is left alone.
TEST_F(ShelfJobTest, AnAddedRecipeWithTheShelfsTextGetsItsSource) {
  const std::string address = server.address("/s/notes.yaml");
  home.write("recipes/notes.yaml", notes);
  const event::ShelvesFetched fetched = fetch_all_shelves(context, ShelfOperation::None, "");
  EXPECT_TRUE(fetched.sources_recorded);
  EXPECT_EQ(recipe_source(home.path(), "notes", notes), address);
  EXPECT_EQ(fetched.shelf_count, 1u);

  // The other shelf now comes first and offers the same text. Had the job chosen a source afresh,
  // it would have taken the /t address; the recorded /s address must stay.
  home.write("shelves", server.address("/t/shelf.yaml") + "\n" + server.address("/s/shelf.yaml") + "\n");
  const event::ShelvesFetched again = fetch_all_shelves(context, ShelfOperation::None, "");
  EXPECT_FALSE(again.sources_recorded) << "the source is valid";
  EXPECT_EQ(recipe_source(home.path(), "notes", notes), address);
  EXPECT_EQ(again.shelf_count, 2u);

  // The record is deleted and the text changed by one comment line. Without a record the recipe
  // would qualify for a source, but no entry offers this text now, so no file may appear.
  std::filesystem::remove(home.path() / "recipes/notes.from");
  home.write("recipes/notes.yaml", notes + "# changed\n");
  EXPECT_FALSE(fetch_all_shelves(context, ShelfOperation::None, "").sources_recorded);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes/notes.from"));
}

class RecipeJobTest : public JobsTest {
 protected:
  std::string text = testing::recipe_text("notes", "Notes", 35001);
};

// Keeps the same recipe with no source, with one, and with a signer, and tries one text that is
// not a recipe. The request's third value, start, is handed back in the answer.
TEST_F(RecipeJobTest, KeepWritesTheRecipeAndTheSourceOnlyWhenGiven) {
  const event::RecipeKept added = keep_recipe_job(home.path(), job::KeepRecipe{text, std::nullopt, false});
  ASSERT_TRUE(added.kept.ok()) << added.kept.message();
  EXPECT_EQ(added.kept->recipe.name, "Notes");
  EXPECT_FALSE(added.kept->replaces);
  EXPECT_TRUE(std::filesystem::exists(home.path() / "recipes/notes.yaml"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes/notes.from"));

  const event::RecipeKept taken =
      keep_recipe_job(home.path(), job::KeepRecipe{text, "https://course.example/s/notes.yaml", true});
  ASSERT_TRUE(taken.kept.ok());
  // The first call left notes.yaml behind, so the same id now counts as a replacement.
  EXPECT_TRUE(taken.kept->replaces);
  EXPECT_TRUE(taken.start);
  EXPECT_EQ(recipe_source(home.path(), "notes", text), "https://course.example/s/notes.yaml");

  const event::RecipeKept refused = keep_recipe_job(home.path(), job::KeepRecipe{"name: x\n", std::nullopt, false});
  EXPECT_FALSE(refused.kept.ok());

  // A signed shelf's recipe keeps its signer after the source's two lines.
  ASSERT_TRUE(keep_recipe_job(home.path(), job::KeepRecipe{text, "https://course.example/s/notes.yaml", false,
                                                            "signed https://course.example/s/shelf.yaml 1A2B sum"})
                  .kept.ok());
  // The signer's line does not disturb the lookup: the source is still the first line.
  EXPECT_EQ(recipe_source(home.path(), "notes", text), "https://course.example/s/notes.yaml");
  // Line one is the address, line two the digest of the recipe's text, line three the signer. The
  // digest ties the record to one exact text, so the source can be seen not to belong once the
  // recipe changes.
  EXPECT_EQ(velmo::testing::read_text(home.path() / "recipes/notes.from"),
            "https://course.example/s/notes.yaml\n" + recipe_digest(text) +
                "\nsigned https://course.example/s/shelf.yaml 1A2B sum\n");
}

// The source record must go with the recipe, or a later recipe of the same id would find an old
// one.
TEST_F(RecipeJobTest, ForgetDeletesTheRecipeAndItsSource) {
  ASSERT_TRUE(keep_recipe_job(home.path(), job::KeepRecipe{text, "https://course.example/n.yaml", false}).kept.ok());
  const event::RecipeForgotten forgotten = forget_recipe_job(home.path(), job::ForgetRecipe{"notes", "Notes"});
  EXPECT_TRUE(forgotten.outcome.ok());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes/notes.yaml"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes/notes.from"));

  // Forgetting twice is a failure and not a silent success. The message uses the display name from
  // the request, since the recipe that held it is gone, and ends with the system's own error text.
  const event::RecipeForgotten gone = forget_recipe_job(home.path(), job::ForgetRecipe{"notes", "Notes"});
  EXPECT_EQ(gone.outcome.message(), "The recipe of Notes could not be taken out: No such file or directory");
}

TEST_F(RecipeJobTest, SecretsAreTheSettingsFilesValuesOfTheRecipesNames) {
  const std::string with_secret = testing::recipe_text("notes", "Notes", 35001, "  secrets:\n    TOKEN: 32\n");
  Result<CheckedRecipe> checked = keep_recipe_job(home.path(), job::KeepRecipe{with_secret, {}, false}).kept;
  ASSERT_TRUE(checked.ok()) << checked.message();
  // Three rules in one file: spaces around a value are trimmed, the first of two TOKEN lines wins,
  // and VANTRO_PORT is left out because the recipe does not name it as a secret. The angle
  // brackets come back as written.
  home.write("apps/notes/.env", "VANTRO_PORT=35001\nTOKEN=  s3cret<x>  \nTOKEN=second\n");
  const event::SecretsRead read = read_secrets_job(home.path(), checked->recipe);
  EXPECT_EQ(read.name, "Notes");
  EXPECT_EQ(read.file.value(), (home.path() / "apps/notes/.env").string());
  ASSERT_EQ(read.items.size(), 1u);
  EXPECT_EQ(read.items[0].key, "TOKEN");
  EXPECT_EQ(read.items[0].value, "s3cret<x>");

  std::filesystem::remove(home.path() / "apps/notes/.env");
  // No settings file gives an empty list, as for an app that was never installed.
  EXPECT_TRUE(read_secrets_job(home.path(), checked->recipe).items.empty());
}

TEST_F(RecipeJobTest, TheCatalogueWithAndWithoutADataFolder) {
  home.write("recipes/notes.yaml", text);
  home.write("recipes/bad.yaml", "name: x\n");
  const event::CatalogueRead read = read_catalogue_job(home.path(), 7);
  EXPECT_EQ(read.generation, 7u);
  // Four built-in apps and notes make five. The unusable bad.yaml becomes a warning and does not
  // stop the others from being read.
  EXPECT_EQ(read.catalogue.recipes.size(), 5u);
  EXPECT_EQ(read.catalogue.warnings.size(), 1u);
  EXPECT_EQ(read.shelf_count, 1u) << "the own shelf when no list was written";

  // Without a folder there is nothing to warn about and no shelf to count, but the built-in apps
  // remain.
  const event::CatalogueRead homeless = read_catalogue_job(std::nullopt, 8);
  EXPECT_EQ(homeless.catalogue.recipes.size(), 4u);
  EXPECT_TRUE(homeless.catalogue.warnings.empty());
  EXPECT_EQ(homeless.shelf_count, 0u);
}

TEST_F(JobsTest, InstallFetchesChecksAndStartsTheInstaller) {
  HttpServer server;
  const std::string installer = "#!/bin/sh\necho new velmo\n";
  server.on("/downloads/velmo-0.3.0", http_response(200, installer));
  SystemRunner runner{true};
  CoreContext context = fake_context();
  context.runner = &runner;
  // Size and digest are computed from the very text the server sends, so this update passes the
  // checks; the second half of the test breaks the size alone.
  const AvailableUpdate update{"0.3.0", installer.size(), sha256_hex(installer), "velmo-0.3.0",
                               server.address("/downloads/velmo-0.3.0")};
  std::vector<std::pair<std::filesystem::path, bool>> started;
  // Records the call in place of starting anything. The path and the window flag are what the test
  // needs; the installer flags are ignored.
  const InstallerStarter starter = [&](const InstallerFile& file, bool tray, const InstallerFlags&) {
    started.emplace_back(file.path(), tray);
    return Outcome::success();
  };
  EXPECT_TRUE(install_update_job(context, update, /*reopen_window=*/true, starter).outcome.ok());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, home.path() / "update/velmo-0.3.0");
  EXPECT_TRUE(started[0].second);

  AvailableUpdate wrong = update;
  // The served script is 25 bytes long, so a stated size of 3 must fail although the digest is
  // right.
  wrong.size = 3;
  const event::UpdateInstalled failed = install_update_job(context, wrong, false, starter);
  ASSERT_FALSE(failed.outcome.ok());
  // Still one start, from the first call: a download that fails its check never reaches the
  // starter. The update folder is removed as well.
  EXPECT_EQ(started.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "update"));
}

// The sleeper returns at once, so a day's wait costs nothing. The path is wait 5 s, delete, wait
// 25 s, look and post, wait 86,400 s, look and post, end.
TEST_F(JobsTest, UpdateWatcherWaitsThroughTheSleeper) {
  CoreContext context = fake_context();
  home.write("update/velmo-0.1.0", "old download");
  home.write("update/installer-failed.txt", "No room was left in /opt/velmo.\n");
  world.runner.always("curl ", captured("format 1\n"));
  // The first post lowers this to 1 and returns true, the second lowers it to 0 and returns false,
  // which ends the loop. Without that the fake sleeper would let the watcher spin for ever. The
  // refused event is recorded too, hence two in the list.
  int posts_allowed = 2;
  const EventSender watcher_post = [&](HostEvent event) {
    posted.push_back(std::move(event));
    return --posts_allowed > 0;
  };
  bool deleted_before_second_wait = false;
  context.sleeper = [&](std::chrono::milliseconds duration, std::stop_token) {
    world.sleeps.push_back(duration);
    // The duration is added first, so a size of 2 means the 25 s wait is just beginning. The old
    // downloads must be gone by then.
    if (world.sleeps.size() == 2) deleted_before_second_wait = !std::filesystem::exists(home.path() / "update");
  };
  watch_updates(context, job::WatchUpdates{"https://velmo.example/velmo/latest.txt", {}}, watcher_post);
  EXPECT_EQ(world.sleeps, (std::vector<std::chrono::milliseconds>{5s, 25s, 86400s}));
  EXPECT_TRUE(deleted_before_second_wait);
  ASSERT_EQ(posted.size(), 2u) << "the watcher ends when a post fails";
  const auto& looked = std::get<event::UpdateLooked>(posted[0]);
  EXPECT_FALSE(looked.asked);
  ASSERT_TRUE(looked.result.ok()) << looked.result.message();
  // The look itself succeeded, but the list offers no version, so the result holds an empty value.
  // That is different from a failed look.
  EXPECT_FALSE(looked.result.value());
  // What the last installer left is told once, before the folder goes.
  EXPECT_EQ(looked.installer_failed, "No room was left in /opt/velmo.");
  EXPECT_EQ(std::get<event::UpdateLooked>(posted[1]).installer_failed, std::nullopt);
}

// The stop arrives during the first wait. The watcher has to check for it after each wait, before
// it goes on, so neither the deletion nor the look may happen.
TEST_F(JobsTest, UpdateWatcherEndsAtOnceOnAStopRequest) {
  CoreContext context = fake_context();
  home.write("update/old", "x");
  context.sleeper = [&](std::chrono::milliseconds duration, std::stop_token) {
    world.sleeps.push_back(duration);
    world.stop.request_stop();
  };
  watch_updates(context, job::WatchUpdates{"https://velmo.example/velmo/latest.txt", {}}, post);
  EXPECT_EQ(world.sleeps, (std::vector<std::chrono::milliseconds>{5s}));
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "update/old"));
  EXPECT_TRUE(world.runner.calls().empty());
}

// The order of the two threads is left open: the stop may come before or during the wait, and both
// must return at once. If a wake-up were lost, the test would hang for an hour.
TEST(StopSignal, AStopEndsEveryWaitAtOnce) {
  StopSignal signal;
  EXPECT_FALSE(signal.stop_requested());
  std::thread stopper([&] { signal.request_stop(); });
  signal.wait_for(std::chrono::hours(1));  // returns once the other thread has asked
  stopper.join();
  EXPECT_TRUE(signal.stop_requested());
  // The signal stays set, so a wait begun after the stop returns immediately too.
  signal.wait_for(std::chrono::hours(1));
}

// The starter is left unset: the install job must give its answer before it would need one.
TEST_F(JobsTest, RunJobWithoutAHomeAnswersAtOnce) {
  JobServices services;
  services.find_data_folder = [] { return std::optional<std::filesystem::path>(); };
  // The jobs that fail for want of a folder do not need this, but the look at the end does: its
  // curl call reaches the fake runner through this context.
  services.make_context = [this](const std::filesystem::path& folder, Catalogue catalogue, ProgressSink& output) {
    CoreContext context = world.context(folder);
    context.catalogue = std::move(catalogue);
    context.output = &output;
    return context;
  };
  const Catalogue catalogue{builtin_recipes(), {}};
  // The order matters, since each job's answer is checked below by its position in posted.
  const std::vector<Job> jobs = {job::ReadStates{catalogue},
                                 job::Resume{catalogue},
                                 job::AppAction{"n8n", AppVerb::Open, catalogue},
                                 job::Shelves{catalogue, ShelfOperation::None, ""},
                                 job::InstallUpdate{AvailableUpdate{}, false},
                                 job::StopAll{catalogue},
                                 job::KeepRecipe{"text", "https://course.example/n.yaml", true},
                                 job::ForgetRecipe{"notes", "Notes"},
                                 job::ReadSecrets{builtin_recipes()[0]},
                                 job::ReadCatalogue{3}};
  for (const Job& job : jobs) run_job(job, services, post);
  // One answer for each of the ten jobs: a job that cannot run still has to answer, or its
  // requester would wait for ever.
  ASSERT_EQ(posted.size(), 10u);
  EXPECT_EQ(std::get<event::StatesRead>(posted[0]).reading.message(), "No home directory was found.");
  EXPECT_EQ(std::get<event::Resumed>(posted[1]).outcome.message(), "No home directory was found.");
  EXPECT_EQ(std::get<event::ActionDone>(posted[2]).id, "n8n");
  EXPECT_EQ(std::get<event::ActionDone>(posted[2]).outcome.message(), "No home directory was found.");
  EXPECT_EQ(std::get<event::ShelvesFetched>(posted[3]).failure, "No home directory was found.");
  EXPECT_EQ(std::get<event::UpdateInstalled>(posted[4]).outcome.message(), "No home directory was found.");
  EXPECT_EQ(std::get<event::QuitDone>(posted[5]).outcome.message(), "No home directory was found.");
  const auto& kept = std::get<event::RecipeKept>(posted[6]);
  EXPECT_EQ(kept.kept.message(), "No home directory was found.");
  // The failed answer repeats the request's source and start flag, so the receiver can tell which
  // request it ends.
  EXPECT_EQ(kept.source, "https://course.example/n.yaml");
  EXPECT_TRUE(kept.start);
  EXPECT_EQ(std::get<event::RecipeForgotten>(posted[7]).outcome.message(), "No home directory was found.");
  EXPECT_FALSE(std::get<event::SecretsRead>(posted[8]).file.ok());
  // The catalogue needs none: the built-in apps are there without one.
  EXPECT_EQ(std::get<event::CatalogueRead>(posted[9]).catalogue.recipes.size(), 4u);
  EXPECT_EQ(std::get<event::CatalogueRead>(posted[9]).generation, 3u);
  EXPECT_TRUE(world.runner.calls().empty());

  // A look needs no data folder.
  world.runner.always("curl ", captured("format 1\n"));
  run_job(job::LookForUpdate{"https://velmo.example/velmo/latest.txt"}, services, post);
  ASSERT_EQ(posted.size(), 11u);
  // A look that was requested is marked as asked; the watcher's own looks are not.
  EXPECT_TRUE(std::get<event::UpdateLooked>(posted[10]).asked);
  EXPECT_TRUE(std::get<event::UpdateLooked>(posted[10]).result.ok());
}

// The bundle's job is the console's add of a bundle, so its refusals are the console's; the
// job takes the long lane, since loading images takes minutes.
TEST_F(JobsTest, ABundleIsAddedAsTheConsoleAddsOne) {
  JobServices services;
  services.find_data_folder = [this] { return std::optional<std::filesystem::path>(home.path()); };
  services.make_context = [this](const std::filesystem::path& folder, Catalogue catalogue, ProgressSink& output) {
    CoreContext context = world.context(folder);
    context.catalogue = std::move(catalogue);
    context.output = &output;
    return context;
  };
  const std::string file = home.write("notes.bundle", "velmo-bundle: 1\n").string();
  // The text is empty and the last value names the bundle file, which is what sends the request to
  // the long lane. The same job type with a text and no file stays in the quick one.
  const job::KeepRecipe request{"", std::nullopt, false, {}, file};
  EXPECT_EQ(job_lane(request), JobLane::Long);
  EXPECT_EQ(job_lane(job::KeepRecipe{"text", std::nullopt, false}), JobLane::Quick);
  run_job(request, services, post);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(std::get<event::RecipeKept>(posted[0]).kept.message(),
            "The bundle " + file + " is refused; nothing was loaded or kept:\n  it cannot be read as a bundle: "
            "it is not a tar archive.");
  // The archive is refused before any runtime is called, which bears out the message's "nothing
  // was loaded".
  EXPECT_TRUE(world.runner.calls().empty());
}

TEST_F(JobsTest, RunJobGivesTheActionItsLineForwarder) {
  JobServices services;
  services.find_data_folder = [this] { return std::optional<std::filesystem::path>(home.path()); };
  // Filled by make_context, to show that the context is built over the folder that
  // find_data_folder returned.
  std::filesystem::path context_folder;
  services.make_context = [&](const std::filesystem::path& folder, Catalogue catalogue, ProgressSink& output) {
    context_folder = folder;
    CoreContext context = world.context(folder);
    context.catalogue = std::move(catalogue);
    context.output = &output;
    return context;
  };
  world.runner.reply(kListing, "vantro-probe\texited\t\n");
  world.runner.reply("podman stop vantro-probe", "");
  run_job(job::AppAction{"probe", AppVerb::Stop, Catalogue{{velmo::testing::probe_recipe()}, {}}}, services, post);
  EXPECT_EQ(context_folder, home.path());
  // The progress line comes first and the ending second. A receiver may take ActionDone as the
  // last event of its action.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(std::get<event::ProgressLine>(posted[0]).line, "Probe is already stopped.");
  EXPECT_TRUE(std::get<event::ActionDone>(posted[1]).outcome.ok());

  // Other jobs write nowhere.
  posted.clear();
  world.runner.reply(kListing, "");
  run_job(job::StopAll{Catalogue{{velmo::testing::probe_recipe()}, {}}}, services, post);
  // A single event: whatever the stop job writes to its output is not turned into progress lines,
  // as no app's id would fit them.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(std::get<event::QuitDone>(posted[0]).outcome.ok());
}

}  // namespace
}  // namespace velmo::desktop
