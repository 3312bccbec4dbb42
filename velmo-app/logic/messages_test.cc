// The page's and the menu's messages: what is ignored, the app action rules, and the messages
// that change the list of apps.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/sha256.h"
#include "catalogue/recipe_store.h"
#include "logic/notice.h"
#include "logic/testing/desktop_fixture.h"
#include "support/temp_folder.h"

namespace velmo::desktop {
namespace {

using testing::DesktopTest;
using testing::effect_names;
using testing::effects_of;
using testing::page_scripts;
using testing::recipe_text;
using testing::started_jobs;
using testing::state_of;
using Names = std::vector<std::string>;

// The effects of a turn that does nothing else. Names are compared as whole lists, so both an
// extra effect and another order fail a test.
const Names kRenderOnly = {"menu", "tooltip", "script:render"};

// Starts each test with an open window and known states: n8n ready and gitea installed but exited.
// The other apps are not named in the states read, and the tests count on ollama being not
// installed.
class MessagesTest : public DesktopTest {
 protected:
  void SetUp() override {
    // The window is needed because the scripts checked below go to its page; without one a turn
    // ends in menu and tooltip only.
    start(/*show_window=*/true);
    handle(event::Resumed{Outcome::success()});
    read_states({{"n8n", state_of(AppState::Kind::Ready)}, {"gitea", state_of(AppState::Kind::ContainerState, "exited")}});
  }
};

TEST_F(MessagesTest, IgnoredMessagesOnlyRender) {
  // Being busy is what makes "stop:gitea" and "forget:gitea" do nothing. An idle gitea would be
  // stopped, and forgetting it would set a notice of its own.
  row("gitea").busy_verb = AppVerb::Stop;
  // Empty ids, unknown ids, a ready app that cannot be removed, a built-in app without passwords
  // to show, and shelf addresses that no shelf offers.
  const char* const ignored[] = {
      "open:",         "open:nobody",  "stop:gitea",    "remove:n8n",   "remove:nobody",
      "model:nobody",  "lesson:nobody", "first:nobody", "forget:nobody", "forget:gitea",
      "passwords:n8n", "shelf-install:https://nowhere.example/x.yaml", "shelf-take:"};
  for (const char* text : ignored) {
    // Held anew in each round, since the message before has already let it go.
    hold_notice(state, "held");
    const Reaction reaction = message(text);
    EXPECT_EQ(effect_names(reaction.effects), kRenderOnly) << text;
    // Letting go of a held notice does not clear its text: the notice stays until another one
    // replaces it.
    EXPECT_EQ(state.notice, "held") << text;
  }
  // A message drops the held notice even when it then does nothing.
  hold_notice(state, "held");
  message("stop:gitea");
  EXPECT_FALSE(state.held_message);
}

TEST_F(MessagesTest, ReadyQuitAndWindowKeepTheHeldNotice) {
  for (const char* text : {"ready", "quit", "window"}) {
    // Set again for each text, so that one message that drops it cannot hide behind another.
    hold_notice(state, "held");
    message(text);
    EXPECT_EQ(state.held_message, "held") << text;
  }
  hold_notice(state, "held");
  // The counterpart: an ordinary command does let go of the held notice.
  message("refresh");
  EXPECT_FALSE(state.held_message);
}

TEST_F(MessagesTest, AppActionsStartTheirJobAndMarkTheRowBusy) {
  struct Case {
    const char* text;
    const char* job;
    const char* status;
  };
  // Each case uses another app, because a busy row refuses further actions. gitea can be removed
  // since it has exited.
  const Case cases[] = {
      {"open:ollama", "job:AppAction open:ollama", "starting ..."},
      {"stop:n8n", "job:AppAction stop:n8n", "stopping ..."},
      {"remove:gitea", "job:AppAction remove:gitea", "removing ..."},
      {"model:open-webui", "job:AppAction model:open-webui", "fetching a model ..."},
  };
  for (const Case& c : cases) {
    const Reaction reaction = message(c.text);
    EXPECT_EQ(effect_names(reaction.effects), (Names{c.job, "menu", "tooltip", "script:render"})) << c.text;
    // The four status texts differ, so finding the text in the first script is enough to tie it to
    // this action.
    EXPECT_NE(page_scripts(reaction.effects)[0].find(std::string("\"status\":\"") + c.status + "\""), std::string::npos)
        << c.text;
  }
  // One action per app at a time: every app above is busy now.
  for (const char* text : {"backup:n8n", "open:gitea", "stop:ollama", "model:open-webui"}) {
    // The first three ask for another verb than the one under way, the last for the same one; both
    // kinds are refused.
    EXPECT_TRUE(started_jobs(message(text).effects).empty()) << text;
  }
  // The refused backup has not replaced the verb of the action still running.
  EXPECT_EQ(row("n8n").busy_verb, AppVerb::Stop);
}

TEST_F(MessagesTest, BackupAndTheMenuSpeakTheSameMessages) {
  // The menu hands over a finished Command, while the page sends text; both end in the same job.
  const std::vector<Job> jobs = started_jobs(handle(event::MenuChosen{command::AppAction{AppVerb::Backup, "gitea"}}).effects);
  ASSERT_EQ(jobs.size(), 1u);
  const auto& action = std::get<job::AppAction>(jobs[0]);
  EXPECT_EQ(action.id, "gitea");
  EXPECT_EQ(action.verb, AppVerb::Backup);
  // The job carries the whole catalogue, here the fixture's four apps, and not just the recipe of
  // the app it acts on.
  EXPECT_EQ(action.catalogue.recipes.size(), 4u);
}

TEST_F(MessagesTest, RemoveOnlyWhatIsStoppedOrPartlyRunning) {
  EXPECT_TRUE(started_jobs(message("remove:n8n").effects).empty()) << "ready";
  EXPECT_TRUE(started_jobs(message("remove:ollama").effects).empty()) << "not installed";
  // An empty state means nothing has been read about the app yet, which is not enough to allow a
  // removal.
  row("ollama").state.reset();
  EXPECT_TRUE(started_jobs(message("remove:ollama").effects).empty()) << "not known";
  // The same app and the same message now start a job, so the state alone made the difference.
  row("ollama").state = state_of(AppState::Kind::PartlyRunning);
  EXPECT_EQ(started_jobs(message("remove:ollama").effects).size(), 1u);
}

TEST_F(MessagesTest, ReadySendsTheLastShelvesWithoutProblem) {
  // No shelves have been read at this point, so there is nothing to send again.
  EXPECT_EQ(effect_names(message("ready").effects), kRenderOnly);
  // The shelf itself has the problem "gone". The outer "problem" expected below is still null,
  // because it speaks of the last operation and not of a single shelf.
  state.last_shelves = ShelvesResult{{ShelfResult{"https://velmo.example/shelf/shelf.yaml", std::nullopt, "gone", {}}}};
  const Reaction ready = message("ready");
  EXPECT_EQ(effect_names(ready.effects), (Names{"script:shelves", "menu", "tooltip", "script:render"}));
  EXPECT_TRUE(page_scripts(ready.effects)[0].starts_with(R"(shelves({"problem":null,"shelves":[)"));
}

TEST_F(MessagesTest, ShelfMessagesStartTheShelfJob) {
  struct Case {
    const char* text;
    ShelfOperation operation;
    const char* address;
  };
  // The address of the second case has colons of its own, in "https:" and in "a:b": only the first
  // colon of a message parts the command from its value.
  const Case cases[] = {{"shelves", ShelfOperation::None, ""},
                        {"shelf-add:https://course.example/a:b/shelf.yaml", ShelfOperation::Add,
                         "https://course.example/a:b/shelf.yaml"},
                        {"shelf-forget:https://course.example/shelf.yaml", ShelfOperation::Forget,
                         "https://course.example/shelf.yaml"}};
  for (const Case& c : cases) {
    // started_jobs returns the jobs themselves, so the operation and the address can be checked
    // and not just the job's name.
    const std::vector<Job> jobs = started_jobs(message(c.text).effects);
    ASSERT_EQ(jobs.size(), 1u) << c.text;
    const auto& shelves = std::get<job::Shelves>(jobs[0]);
    EXPECT_EQ(shelves.operation, c.operation) << c.text;
    EXPECT_EQ(shelves.address, c.address) << c.text;
    EXPECT_EQ(shelves.catalogue.recipes.size(), 4u);
  }
}

TEST_F(MessagesTest, PreviewAtTheSizeLimit) {
  const std::string recipe = recipe_text("notes", "Notes", 35001);
  // A YAML comment fills the text up without changing the recipe. The 2 taken off are for the "#"
  // and the line feed, so the length is exactly kMaxRecipeBytes.
  const std::string at_limit = recipe + "#" + std::string(kMaxRecipeBytes - recipe.size() - 2, 'x') + "\n";
  ASSERT_EQ(at_limit.size(), 65536u);
  const Reaction fits = message("preview:" + at_limit);
  // The outcome comes first and the render of the turn second.
  ASSERT_EQ(page_scripts(fits.effects).size(), 2u);
  EXPECT_EQ(page_scripts(fits.effects)[0].substr(0, 50), R"(outcome({"kind":"preview","ok":true,"name":"Notes")");
  EXPECT_NE(page_scripts(fits.effects)[0].find(R"("replaces":false})"), std::string::npos);

  // One byte more, 65,537 in all, is refused with an error about size.
  const Reaction over = message("preview:" + at_limit + "x");
  EXPECT_EQ(page_scripts(over.effects)[0],
            R"(outcome({"kind":"preview","ok":false,"error":"This is too large to be a recipe."}))");
  EXPECT_TRUE(started_jobs(over.effects).empty()) << "a preview keeps nothing";
  EXPECT_TRUE(started_jobs(fits.effects).empty());
}

TEST_F(MessagesTest, PreviewOfABuiltInIdFails) {
  // The name is another one, "Mine", so the refusal rests on the id alone.
  const Reaction reaction = message("preview:" + recipe_text("gitea", "Mine", 35001));
  EXPECT_EQ(page_scripts(reaction.effects)[0],
            R"(outcome({"kind":"preview","ok":false,"error":"The id \"gitea\" belongs to Gitea, which is built in. )"
            R"(Choose another id."}))");
}

// The keeping is a job; its answer reloads the catalogue and tells the page.
TEST_F(MessagesTest, ABundleFromTheWindowIsKeptByAJobOfItsOwn) {
  const Reaction asked = message("add-bundle:/media/stick/notes.bundle");
  EXPECT_EQ(effect_names(asked.effects), (Names{"job:KeepRecipe", "menu", "tooltip", "script:render"}));
  const auto keep = std::get<job::KeepRecipe>(started_jobs(asked.effects)[0]);
  EXPECT_EQ(keep.bundle, "/media/stick/notes.bundle");
  // A bundle from the user's own disk has no shelf address, so no source is kept with it.
  EXPECT_FALSE(keep.source);
  // Set when the job is asked for and not when it answers, so the user sees why nothing has
  // changed yet.
  EXPECT_EQ(state.notice, "Loading the bundle's images ...");
}

TEST_F(MessagesTest, AddKeepsTheRecipeAndReloads) {
  const std::string text = recipe_text("notes", "Notes", 35001);
  const Reaction asked = message("add:" + text);
  EXPECT_EQ(effect_names(asked.effects), (Names{"job:KeepRecipe", "menu", "tooltip", "script:render"}));
  const auto keep = std::get<job::KeepRecipe>(started_jobs(asked.effects)[0]);
  EXPECT_EQ(keep.text, text);
  EXPECT_FALSE(keep.source);

  // Puts the recipe where the fixture's next catalogue read finds it, and at the end of
  // added_recipes for the event below. No job runs here; the test plays its answer.
  add_recipe_file(text);
  const Reaction added = handle(event::RecipeKept{CheckedRecipe{added_recipes.back(), false}, text, std::nullopt});
  EXPECT_EQ(effect_names(added.effects),
            (Names{"job:ReadCatalogue", "script:outcome", "menu", "tooltip", "script:render"}));
  EXPECT_NE(page_scripts(added.effects)[0].find(R"({"kind":"add","ok":true,"name":"Notes")"), std::string::npos);
  // The menu's shape is fixed for one catalogue, so a new app needs a new menu and not just new
  // texts.
  EXPECT_EQ(effect_names(catalogue_read().effects),
            (Names{"new menu", "job:ReadStates", "menu", "tooltip", "script:render"}));
  EXPECT_EQ(state.rows.back().id, "notes");
  EXPECT_EQ(row("n8n").state->kind, AppState::Kind::Ready) << "rows keep what they knew";

  // The true in CheckedRecipe says that a recipe with this id was there before; the page gets it
  // as "replaces".
  const Reaction again = handle(event::RecipeKept{CheckedRecipe{added_recipes.back(), true}, text, std::nullopt});
  EXPECT_NE(page_scripts(again.effects)[0].find(R"("replaces":true})"), std::string::npos);

  // A keep that failed changes nothing in the catalogue, so there is no ReadCatalogue among the
  // effects.
  const Reaction homeless = handle(event::RecipeKept{fail("No home directory was found."), text, std::nullopt});
  EXPECT_EQ(effect_names(homeless.effects), (Names{"script:outcome", "menu", "tooltip", "script:render"}));
  EXPECT_EQ(page_scripts(homeless.effects)[0],
            R"(outcome({"kind":"add","ok":false,"error":"No home directory was found."}))");
}

TEST_F(MessagesTest, ForgetInItsOutcomes) {
  // An app must pass four hurdles to be forgotten: not built in, not installed, its state known,
  // and not busy. The steps below fail one after the other.
  add_recipe_file(recipe_text("notes", "Notes", 35001), "https://course.example/notes.yaml");
  message("refresh");
  catalogue_read();
  read_states({});

  // gitea is refused for being built in.
  message("forget:gitea");
  EXPECT_EQ(state.notice, "Gitea is still installed or built in, and stays in the list.");
  row("notes").state = state_of(AppState::Kind::ContainerState, "exited");
  message("forget:notes");
  EXPECT_EQ(state.notice, "Notes is still installed or built in, and stays in the list.");
  // With no state read the app might still be installed, so it is refused in the same words.
  row("notes").state.reset();
  message("forget:notes");
  EXPECT_EQ(state.notice, "Notes is still installed or built in, and stays in the list.");
  row("notes").state = state_of(AppState::Kind::NotInstalled);
  // The state would allow it now; only the running action stands in the way.
  row("notes").busy_verb = AppVerb::Open;
  // A known text makes it visible that the next message leaves the notice alone, where the
  // refusals above replaced it.
  set_notice(state, "before");
  message("forget:notes");
  EXPECT_EQ(state.notice, "before") << "a busy app is left alone";
  row("notes").busy_verb.reset();

  // All four conditions are met at last. The job only takes the recipe out; the list changes after
  // its answer and a new catalogue read.
  const Reaction asked = message("forget:notes");
  EXPECT_EQ(effect_names(asked.effects), (Names{"job:ForgetRecipe notes", "menu", "tooltip", "script:render"}));
  const Reaction forgotten = handle(event::RecipeForgotten{"notes", "Notes", Outcome::success()});
  EXPECT_EQ(state.notice, "Notes is out of the list.");
  EXPECT_EQ(state.held_message, state.notice) << "the reload's state read shows it again";
  EXPECT_EQ(effect_names(forgotten.effects), (Names{"job:ReadCatalogue", "menu", "tooltip", "script:render"}));
  // Lets the next catalogue read come back without the recipe, as it would once the job has taken
  // it out.
  added_recipes.clear();
  catalogue_read();
  EXPECT_EQ(state.rows.size(), 4u);
}

TEST_F(MessagesTest, AForgetThatFailedEndsInTheNotice) {
  for (const char* failure : {"The recipe of Notes could not be taken out: No such file or directory",
                              "No home directory was found."}) {
    // No app "notes" is in the list in this test: the answer carries its own name and error and
    // needs no row. With nothing taken out, no catalogue read follows.
    const Reaction failed = handle(event::RecipeForgotten{"notes", "Notes", fail(failure)});
    EXPECT_EQ(state.notice, failure);
    EXPECT_EQ(effect_names(failed.effects), (Names{"menu", "tooltip", "script:render"}));
  }
}

TEST_F(MessagesTest, PasswordsOfAnAddedApp) {
  // The last argument is added to the recipe's text and declares one secret, which gives the app
  // something to show.
  add_recipe_file(recipe_text("notes", "Notes", 35001, "  secrets:\n    TOKEN: 32\n"));
  message("refresh");
  catalogue_read();
  const Reaction asked = message("passwords:notes");
  EXPECT_EQ(effect_names(asked.effects), (Names{"job:ReadSecrets notes", "menu", "tooltip", "script:render"}));
  const std::string file = "/home/user/velmo-data/apps/notes/.env";
  const Reaction shown = handle(event::SecretsRead{"Notes", file, {{"TOKEN", "s3cret<x>"}}});
  EXPECT_EQ(page_scripts(shown.effects)[0],
            R"(made({"name":"Notes","file":")" + file + R"(","items":[{"key":"TOKEN","value":"s3cret\u003cx>"}]}))");
  // An empty list is still sent, so the page can say that there are none; a folder that cannot be
  // found sends no such script.
  EXPECT_EQ(page_scripts(handle(event::SecretsRead{"Notes", file, {}}).effects)[0],
            R"(made({"name":"Notes","file":")" + file + R"(","items":[]}))");
  EXPECT_EQ(effect_names(handle(event::SecretsRead{"Notes", fail("No home directory was found."), {}}).effects),
            kRenderOnly) << "no data folder";

  EXPECT_EQ(effect_names(message("passwords:n8n").effects), kRenderOnly) << "built in";
  // From here on there is no page to show passwords to.
  handle(event::CloseRequested{state.window->id});
  EXPECT_EQ(effect_names(message("passwords:notes").effects), (Names{"menu", "tooltip"})) << "no window";
  // An answer that arrives after the window was closed is dropped, and the passwords go nowhere.
  EXPECT_EQ(effect_names(handle(event::SecretsRead{"Notes", file, {}}).effects), (Names{"menu", "tooltip"}));
}

// Adds a shelf with two entries of the same recipe id at different addresses and with different
// texts, which shows whether an entry is picked by its address and compared by its text.
class ShelfTakeTest : public MessagesTest {
 protected:
  static constexpr const char* kAddress = "https://course.example/s/notes.yaml";

  void offer(const std::string& text, bool readable = true) {
    EntryResult entry;
    entry.file = "notes.yaml";
    entry.address = kAddress;
    entry.text = text;
    // Only the id is filled in: the tests lead from an entry to a kept recipe by its id and its
    // text.
    entry.recipe = Recipe{};
    entry.recipe->id = "notes";
    entry.state = EntryState{EntryState::Kind::New, {}};
    // Copied after the fields both share are set; the address and the text are then changed, the
    // text by another port.
    EntryResult other = entry;
    other.address = "https://course.example/s/notes-2.yaml";
    other.text = recipe_text("notes", "Notes", 35009);
    ShelfResult shelf{"https://course.example/s/shelf.yaml", "Course", std::nullopt, {entry, other}};
    // A shelf without a name stands for one that could not be read, even though entries are still
    // listed in it.
    if (!readable) shelf.name.reset();
    state.last_shelves = ShelvesResult{{shelf}};
  }
  const EntryResult& offered(std::size_t i) { return state.last_shelves->shelves[0].entries[i]; }
};

TEST_F(ShelfTakeTest, InstallOfARecipeKeptWithTheSameTextKeepsItAgainAndStartsIt) {
  const std::string text = recipe_text("notes", "Notes", 35001);
  // The recipe is already in the list before the shelf is offered, so the install meets an app
  // that it knows.
  add_recipe_file(text);
  message("refresh");
  catalogue_read();
  offer(text);
  const Reaction asked = message(std::string("shelf-install:") + kAddress);
  EXPECT_EQ(effect_names(asked.effects), (Names{"job:KeepRecipe from shelf", "menu", "tooltip", "script:render"}));
  const auto keep = std::get<job::KeepRecipe>(started_jobs(asked.effects)[0]);
  EXPECT_EQ(keep.text, text);
  EXPECT_EQ(keep.source, kAddress);
  // "shelf-install" and "shelf-take" start the same job; this flag is what tells them apart.
  EXPECT_TRUE(keep.start);

  // The event brings the source and the start flag back from the job, so the answer is handled
  // without looking the entry up by hand.
  const Reaction installed = handle(event::RecipeKept{CheckedRecipe{added_recipes.back(), true}, text, kAddress, true});
  EXPECT_EQ(effect_names(installed.effects),
            (Names{"job:ReadCatalogue", "script:shelves", "menu", "tooltip", "script:render"}));
  EXPECT_EQ(state.notice, "Notes is in the list now.");
  EXPECT_EQ(state.held_message, state.notice);
  // Keeping a recipe updates every entry with its id: the one with the kept text is SameText, its
  // neighbour OtherText.
  EXPECT_EQ(offered(0).state.kind, EntryState::Kind::SameText);
  EXPECT_EQ(offered(1).state.kind, EntryState::Kind::OtherText);
  EXPECT_TRUE(page_scripts(installed.effects)[0].starts_with(R"(shelves({"problem":null,"shelves":[)"));
  // The start has to wait for this read, since an action needs the app's row; it then comes before
  // the read of the states.
  EXPECT_EQ(effect_names(catalogue_read().effects),
            (Names{"new menu", "job:AppAction open:notes", "job:ReadStates", "menu", "tooltip", "script:render"}));
  EXPECT_EQ(row("notes").busy_verb, AppVerb::Open);
}

// From a signed shelf, the keep records who signed the text, as "velmo add" does.
TEST_F(ShelfTakeTest, ARecipeOfASignedShelfIsKeptWithItsSigner) {
  const std::string text = recipe_text("notes", "Notes", 35001);
  offer(text);
  // Asked once without a signer, so that the empty line shows the default before the shelf is
  // signed.
  const Reaction unsigned_take = message(std::string("shelf-take:") + kAddress);
  EXPECT_EQ(std::get<job::KeepRecipe>(started_jobs(unsigned_take.effects)[0]).signed_line, "");
  state.last_shelves->shelves[0].signer = ShelfSigner{"290C4FA4AE0A21EE", 5, "2099-01-01T00:00:00Z"};
  const Reaction signed_take = message(std::string("shelf-take:") + kAddress);
  // The line names the shelf's address, not the entry's, then the signer's id and the SHA-256 of
  // the text just as the shelf gave it.
  EXPECT_EQ(std::get<job::KeepRecipe>(started_jobs(signed_take.effects)[0]).signed_line,
            "signed https://course.example/s/shelf.yaml 290C4FA4AE0A21EE " + sha256_hex(text));
}

TEST_F(ShelfTakeTest, TakeOfANewRecipeWithCrlfLineEnds) {
  // The shelf's text ends its lines with CRLF, while the fixture keeps the recipe with plain line
  // feeds. The entry still has to count as SameText.
  const std::string text = testing::with_crlf(recipe_text("notes", "Notes", 35001));
  offer(text);
  message(std::string("shelf-take:") + kAddress);
  add_recipe_file(recipe_text("notes", "Notes", 35001));
  handle(event::RecipeKept{CheckedRecipe{added_recipes.back(), false}, text, kAddress, false});
  EXPECT_EQ(offered(0).state.kind, EntryState::Kind::SameText);
  const Reaction listed = catalogue_read();
  // The event's last value is false, so the new app is listed but not opened.
  EXPECT_EQ(started_jobs(listed.effects).size(), 1u) << "a state read, no action";
  EXPECT_FALSE(row("notes").busy());
}

TEST_F(ShelfTakeTest, AFailureIsHeldAndShownInTheShelfArea) {
  const std::string text = recipe_text("notes", "Notes", 35678);  // n8n's port
  offer(text);
  message(std::string("shelf-take:") + kAddress);
  const Reaction taken =
      handle(event::RecipeKept{fail("Port 35678 is the port of n8n. Choose another one."), text, kAddress, false});
  EXPECT_EQ(state.notice, "Port 35678 is the port of n8n. Choose another one.");
  EXPECT_EQ(state.held_message, state.notice);
  // The shelves come first, with the problem beside them, then the render. The shelf's own
  // "problem" stays null, since the shelf was read well.
  ASSERT_EQ(page_scripts(taken.effects).size(), 2u);
  EXPECT_TRUE(page_scripts(taken.effects)[0].starts_with(
      R"(shelves({"problem":"Port 35678 is the port of n8n. Choose another one.","shelves":[)"
      R"({"address":"https://course.example/s/shelf.yaml","name":"Course","problem":null,"own":false,"signer":null,"recipes":[)"
      R"({"file":"notes.yaml","address":"https://course.example/s/notes.yaml","own":false,)"));
  EXPECT_TRUE(started_jobs(taken.effects).empty());
}

TEST_F(ShelfTakeTest, OnlyFetchedEntriesOfReadableShelves) {
  // The address matches an entry in both halves of this test; first the shelf is unreadable, then
  // the entry's text was not fetched.
  offer(recipe_text("notes", "Notes", 35001), /*readable=*/false);
  EXPECT_EQ(effect_names(message(std::string("shelf-take:") + kAddress).effects), kRenderOnly);
  offer(recipe_text("notes", "Notes", 35001));
  state.last_shelves->shelves[0].entries[0].text.reset();
  EXPECT_EQ(effect_names(message(std::string("shelf-take:") + kAddress).effects), kRenderOnly);
}

TEST_F(ShelfTakeTest, WithoutAHome) {
  const std::string text = recipe_text("notes", "Notes", 35001);
  offer(text);
  message(std::string("shelf-install:") + kAddress);
  handle(event::RecipeKept{fail("No home directory was found."), text, kAddress, true});
  EXPECT_EQ(state.notice, "No home directory was found.");
  EXPECT_FALSE(find_row(state, "notes"));
  // The start was asked for, but nothing was kept. A leftover here would wait for an app that no
  // catalogue read brings.
  EXPECT_FALSE(state.open_when_listed);
}

}  // namespace
}  // namespace velmo::desktop
