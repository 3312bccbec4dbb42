// What the jobs' answers do to the rows, the runtime facts and the notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "catalogue/builtin_recipes.h"
#include "logic/notice.h"
#include "logic/testing/desktop_fixture.h"
#include "logic/words.h"
#include "support/temp_folder.h"

namespace velmo::desktop {
namespace {

using namespace std::chrono_literals;
using testing::DesktopTest;
using testing::effect_names;
using testing::page_scripts;
using testing::recipe_text;
using testing::state_of;
using Names = std::vector<std::string>;

// Several lines long, so that the tests can check that a notice takes just the first of them.
const char* const kNoRuntime =
    "No usable container runtime was found.\n  Podman: not running.\nStart it and try again.";
// Opens with the same line as kNoRuntime, so wherever the two lead to different notices, the
// FailureKind made the difference and not the words.
const char* const kMachineStopped =
    "No usable container runtime was found.\n  Podman: its machine is stopped. Start it with: podman machine start";

// Drives the state through the fixture's handle and message calls and looks at the fields and
// effects left behind. A test begins with the start still resuming. Those that need reads to have
// their usual effect on the notice call resumed() first.
class JobResultsTest : public DesktopTest {
 protected:
  void SetUp() override { start(); }
  // Ends the resuming phase with success. The state read it starts is left unanswered, so a test
  // chooses the next answer itself.
  void resumed() { handle(event::Resumed{Outcome::success()}); }
  void failed_read(const std::string& text) { answer_read(fail(text)); }
};

// During the resume a failed read clears what the rows showed, but the notice stays "starting" and
// runtime_ok keeps the Yes that the good read before it set.
TEST_F(JobResultsTest, FailedReadWhileResumingChangesOnlyTheRows) {
  read_states({{"n8n", state_of(AppState::Kind::Ready)}});
  set_notice(state, kStartingNotice);
  failed_read(kNoRuntime);
  EXPECT_FALSE(row("n8n").state);
  EXPECT_EQ(state.notice, kStartingNotice);
  EXPECT_EQ(state.runtime_ok, RuntimeOk::Yes);
}

// Once the resume is over, a failed read sets the notice from its first line, from its kind, or
// not at all when a message is held.
TEST_F(JobResultsTest, FailedReadsAfterTheResume) {
  struct Case {
    const char* what;
    Failure failure;
    std::optional<std::string> held;
    const char* notice;
  };
  // Rows two and three carry the same text and differ in the kind alone. Only the kind brings up
  // the advice about podman.socket; the bare words fall back to their first line.
  const Case cases[] = {
      {"a runtime that does not answer", fail(kNoRuntime), std::nullopt, "No usable container runtime was found."},
      {"Podman not answering", fail(kMachineStopped, FailureKind::PodmanNotStarted), std::nullopt,
       "Podman does not answer. Start its service with: systemctl --user start podman.socket"},
      {"the words alone, without the kind", fail(kMachineStopped), std::nullopt,
       "No usable container runtime was found."},
      {"a held message", fail(kMachineStopped, FailureKind::PodmanNotStarted), "Gitea: it failed", "Gitea: it failed"},
      {"no data folder", fail("No home directory was found."), std::nullopt, "No home directory was found."},
  };
  resumed();
  for (const Case& c : cases) {
    // A good read opens each round, so that runtime_ok is Yes and a row has a state again. Without
    // it the round before would already have left everything the checks below expect.
    read_states({{"gitea", state_of(AppState::Kind::Ready)}});
    // Set after the good read, not before it: a read that finds the runtime again drops the held
    // message, and the fourth case would lose its own.
    state.held_message = c.held;
    const Reaction read = answer_read(c.failure);
    EXPECT_EQ(state.notice, c.notice) << c.what;
    EXPECT_EQ(state.runtime_ok, RuntimeOk::No) << c.what;
    // The reading before named only gitea, yet a failed read must leave no row with a state.
    for (const AppRow& each : state.rows) EXPECT_FALSE(each.state) << c.what;
    // A failed read redraws the menu and tooltip and starts no job of its own.
    EXPECT_EQ(effect_names(read.effects), (Names{"menu", "tooltip"})) << c.what;
  }
}

// Same failure as in the table above, with only the superuser flag changed: the command loses its
// --user, since root's Podman is a system service.
TEST_F(JobResultsTest, ThePodmanServiceTheNoticeNamesIsTheSuperusersForRoot) {
  resumed();
  fake.superuser = true;
  answer_read(fail(kMachineStopped, FailureKind::PodmanNotStarted));
  EXPECT_EQ(state.notice, "Podman does not answer. Start its service with: systemctl start podman.socket");
}

// Going from runtime_ok No to Yes is what releases a held message. The next test is the
// counterpart, where good reads follow one another and the message stays.
TEST_F(JobResultsTest, TheRuntimeComingBackDropsTheHeldMessage) {
  resumed();
  hold_notice(state, "Gitea: it failed");
  failed_read(kNoRuntime);
  // The failed read sets runtime_ok to No but may not write over the held text.
  EXPECT_EQ(state.notice, "Gitea: it failed");
  read_states({}, "Docker");
  EXPECT_FALSE(state.held_message);
  EXPECT_EQ(state.notice, "Docker is running");
  EXPECT_EQ(state.runtime_name, "Docker");
  EXPECT_EQ(state.runtime_ok, RuntimeOk::Yes);
}

// Periodic reads answer all the time, so a failure written only to the notice would vanish at the
// next one. Being held keeps it there until the user does something.
TEST_F(JobResultsTest, AHeldFailureOutlivesPeriodicReadsUntilTheNextMessage) {
  resumed();
  read_states({{"gitea", state_of(AppState::Kind::Ready)}});
  message("backup:gitea");
  // The failure text starts with an empty line. The notice skips it, takes the first line that has
  // words, and puts the app's name before it.
  handle(event::ActionDone{"gitea", fail("\n\"podman export\" failed (no answer in time).\nsee above")});
  EXPECT_EQ(state.notice, "Gitea: \"podman export\" failed (no answer in time).");
  for (int i = 0; i < 3; ++i) {
    read_states({{"gitea", state_of(AppState::Kind::Ready)}});
    EXPECT_EQ(state.notice, "Gitea: \"podman export\" failed (no answer in time).");
  }
  // Any request from the page releases the held message, here a refresh, so the read after it may
  // report the runtime again.
  message("refresh");
  read_states({});
  EXPECT_EQ(state.notice, "Podman is running");
}

// A reading is matched to rows by id, and the done flag, not the reading, decides whether a busy
// row becomes idle.
TEST_F(JobResultsTest, AReadSetsRowsByIdAndEndsFinishedActions) {
  resumed();
  row("gitea").busy_verb = AppVerb::Stop;
  row("gitea").progress_line = "Stopping";
  row("gitea").done = true;
  row("n8n").busy_verb = AppVerb::Open;
  // "gone" has no row and must be passed over without harm. gitea has a row but is missing from
  // the reading, which leads to the checks that follow.
  StatesReading reading{"Podman", {AppReading{"gone", state_of(AppState::Kind::Ready), "x"},
                                   AppReading{"n8n", state_of(AppState::Kind::Starting), "http://127.0.0.1:1/"}}};
  answer_read(reading);
  // gitea was not named in the reading; its done flag alone is enough for the read to clear the
  // verb, the progress line and the flag itself.
  EXPECT_FALSE(row("gitea").busy());
  EXPECT_FALSE(row("gitea").progress_line);
  EXPECT_FALSE(row("gitea").done);
  EXPECT_EQ(row("n8n").busy_verb, AppVerb::Open) << "an action that has not ended stays";
  EXPECT_EQ(row("n8n").address, "http://127.0.0.1:1/");
  EXPECT_FALSE(row("ollama").state) << "apps the read did not name stay as they were";

  row("n8n").done = true;
  failed_read(kNoRuntime);
  EXPECT_FALSE(row("n8n").busy()) << "a failed read ends finished actions too";
}

// A read started before a stop ended (the refresh's) answers after the read that the stop's
// end started, or before it: either way the app ends up stopped and idle.
TEST_F(JobResultsTest, AnOlderReadNeverReplacesWhatANewerOneFound) {
  // The reads are told apart by the number they were started with, and the test builds both
  // answers by hand to deliver them in either order.
  resumed();
  read_states({{"n8n", state_of(AppState::Kind::Ready)}});
  message("stop:n8n");
  message("refresh");
  catalogue_read();
  // The number of the last read started before the stop ended. What it found may still show n8n
  // running.
  const std::uint64_t older = state.reads_started;
  // The end of the stop starts a read of its own, which takes the next higher number.
  handle(event::ActionDone{"n8n", Outcome::success()});
  const std::uint64_t newer = state.reads_started;
  ASSERT_LT(older, newer);
  const event::StatesRead running{reading_of({{"n8n", state_of(AppState::Kind::Ready)}}), older};
  const event::StatesRead stopped{reading_of({{"n8n", state_of(AppState::Kind::ContainerState, "exited")}}), newer};

  struct Case {
    const char* order;
    std::vector<event::StatesRead> answers;
    bool busy_after_first;
  };
  // With the newer answer first, the row is idle at once and the older one is then dropped. With
  // the older first, the row stays busy, because a read begun before the action ended cannot tell
  // how it ended.
  const Case cases[] = {{"newer first", {stopped, running}, false}, {"older first", {running, stopped}, true}};
  // Both orders have to start from the same moment, so the whole state is copied here and put back
  // for each case.
  const DesktopState before = state;
  for (const Case& c : cases) {
    state = before;
    handle(c.answers[0]);
    EXPECT_EQ(row("n8n").busy(), c.busy_after_first) << c.order;
    handle(c.answers[1]);
    EXPECT_FALSE(row("n8n").busy()) << c.order;
    EXPECT_TRUE(state_is(row("n8n").state, AppState::Kind::ContainerState)) << c.order;
  }
}

// A job no worker could take answers as its own failure would: the row does not stay busy,
// and the periodic reads go on.
TEST_F(JobResultsTest, AJobThatCouldNotStartComesBackAsItsFailure) {
  resumed();
  read_states({});
  handle(event::ShowWindow{});
  const Reaction install = message("open:n8n");
  // The event that refuses a job must give back the id and the job from the effect that started
  // it, so both are picked out of the reaction.
  const effect::StartJob start = testing::effects_of<effect::StartJob>(install.effects).at(0);
  const Reaction refused = handle(event::JobNotStarted{start.id, start.job, "Resource temporarily unavailable"});
  EXPECT_EQ(state.notice, "n8n: It could not be started: Resource temporarily unavailable");
  // As after any ended action, a state read follows. The row is only marked done so far, and the
  // read's answer below makes it idle.
  EXPECT_EQ(effect_names(refused.effects)[0], "job:ReadStates");
  read_states({});
  EXPECT_FALSE(row("n8n").busy());

  // Moves the clock past the wait between periodic reads, so that this tick starts one.
  const Reaction tick = [&] {
    advance(10s);
    return handle(event::Tick{});
  }();
  const effect::StartJob read = testing::effects_of<effect::StartJob>(tick.effects).at(0);
  handle(event::JobNotStarted{read.id, read.job, "Resource temporarily unavailable"});
  // A refused read must count as answered under its own number. The tick ten seconds later then
  // starts another one, as checked below.
  EXPECT_EQ(state.newest_read_shown, state.reads_started) << "the failed read is the newest answer";
  advance(10s);
  EXPECT_EQ(effect_names(handle(event::Tick{}).effects)[0], "job:ReadStates");
}

// Runs one successful end per verb. Four verbs have news to tell and hold it as a message; Open,
// Stop and Remove leave the notice as it was.
TEST_F(JobResultsTest, ActionDoneForEachVerb) {
  struct Case {
    AppVerb verb;
    const char* id;
    const char* notice;
  };
  const Case cases[] = {
      {AppVerb::Model, "ollama", "The model llama3.2:3b is ready. In Open WebUI, choose it at the top of a new chat."},
      {AppVerb::Backup, "gitea", "Gitea is backed up in the folder \"Velmo backups\" in your user folder."},
      {AppVerb::Rollback, "gitea", "Gitea is back at its previous version."},
      {AppVerb::LetGo, "gitea", "The previous version of Gitea is let go."},
      {AppVerb::Open, "n8n", "before"},
      {AppVerb::Stop, "n8n", "before"},
      {AppVerb::Remove, "n8n", "before"},
  };
  for (const Case& c : cases) {
    set_notice(state, "before");
    row(c.id).busy_verb = c.verb;
    // Emptied each round, or news held by the case before would be mistaken for this one's.
    state.held_message.reset();
    const Reaction done = handle(event::ActionDone{c.id, Outcome::success()});
    EXPECT_EQ(state.notice, c.notice) << verb_word(c.verb);
    // News outlives the state read that follows; "before" was never held.
    EXPECT_EQ(state.held_message.value_or("before"), c.notice) << verb_word(c.verb);
    // Success only marks the row done. Its verb stays until a read answers, so the row does not
    // look idle while its old state is still showing.
    EXPECT_TRUE(row(c.id).done) << verb_word(c.verb);
    EXPECT_EQ(effect_names(done.effects)[0], "job:ReadStates") << verb_word(c.verb);
    // No read is answered inside this loop, so the row is put back to idle by hand before the next
    // case.
    row(c.id).done = false;
    row(c.id).busy_verb.reset();
  }
}

// A long failure is cut the same way for the notice and for the card, and the card keeps its copy
// longer than the notice does.
TEST_F(JobResultsTest, ActionDoneFailureWithAndWithoutARow) {
  row("gitea").busy_verb = AppVerb::Stop;
  // The first line has 120 characters: 90 are kept and " ..." is added. The "Gitea: " in front is
  // not counted in the 90, and "more" on the second line is dropped.
  handle(event::ActionDone{"gitea", fail(std::string(120, 'x') + "\nmore")});
  EXPECT_EQ(state.notice, "Gitea: " + std::string(90, 'x') + " ...");
  EXPECT_EQ(state.held_message, state.notice);
  EXPECT_TRUE(row("gitea").done);
  EXPECT_EQ(row("gitea").problem, std::string(90, 'x') + " ...") << "the card says it too";
  // The read ends the action and the refresh releases the held notice, yet neither of them touches
  // the row's problem.
  read_states({});
  message("refresh");
  EXPECT_TRUE(row("gitea").problem) << "the card keeps it past the notice";
  message("open:gitea");
  EXPECT_FALSE(row("gitea").problem) << "until the next action";

  // The app left the list while its action ran: its id stands for its name.
  const Reaction done = handle(event::ActionDone{"notes", fail("It failed.")});
  EXPECT_EQ(state.notice, "notes: It failed.");
  EXPECT_EQ(effect_names(done.effects)[0], "job:ReadStates");
  set_notice(state, "before");
  handle(event::ActionDone{"notes", Outcome::success()});
  EXPECT_EQ(state.notice, "before");
}

// The open did fail, but because the user stopped it. The kind StoppedByUser turns that into a
// plain notice and leaves no problem on the card.
TEST_F(JobResultsTest, AStopWhileTheAppCameUpIsToldAsAStop) {
  row("n8n").busy_verb = AppVerb::Open;
  handle(event::ActionDone{"n8n", fail("n8n was stopped while it was starting.", FailureKind::StoppedByUser)});
  EXPECT_EQ(state.notice, "n8n was stopped.");
  EXPECT_FALSE(row("n8n").problem);
}

// A line can arrive after its action has ended or for an app that has no row; both are dropped.
TEST_F(JobResultsTest, ProgressLinesOnlyForABusyApp) {
  handle(event::ProgressLine{"n8n", "dropped"});
  EXPECT_FALSE(row("n8n").progress_line);
  row("n8n").busy_verb = AppVerb::Open;
  // Line breaks and spaces around the text go first, then the cut at 90 characters: "Pulling "
  // takes 8, so 82 of the 100 letters are left before " ...".
  handle(event::ProgressLine{"n8n", "\n  Pulling " + std::string(100, 'p') + "\r\n"});
  EXPECT_EQ(row("n8n").progress_line, "Pulling " + std::string(82, 'p') + " ...");
  handle(event::ProgressLine{"nobody", "dropped"});
}

// Whatever its outcome, the end of the resume clears the flag and starts a read. A failure is
// held, so the first good read does not replace it with news of the runtime.
TEST_F(JobResultsTest, ResumedEndsTheStartAndReads) {
  const Reaction ok = handle(event::Resumed{Outcome::success()});
  EXPECT_FALSE(state.resuming);
  EXPECT_EQ(effect_names(ok.effects)[0], "job:ReadStates");
  state.resuming = true;
  handle(event::Resumed{fail("Not brought back: n8n.")});
  EXPECT_EQ(state.held_message, "Not brought back: n8n.");
  read_states({});
  EXPECT_EQ(state.notice, "Not brought back: n8n.");
}

// The version an update kept, as a read found it: the page's buttons start the way back or
// the letting go as jobs of their own, and only while that version is kept.
class KeptVersionFlowTest : public JobResultsTest {
 protected:
  // Answers a read in which the app is ready and has this kept version. Passing nullopt stands for
  // a read that found none, which also takes away what an earlier read had set.
  void read_with_kept(const std::string& id, std::optional<KeptVersion> kept) {
    StatesReading reading = reading_of({{id, state_of(AppState::Kind::Ready)}});
    for (AppReading& app : reading.apps) {
      if (app.id == id) app.kept = kept;
    }
    answer_read(reading);
  }
  static KeptVersion kept() { return KeptVersion{true, "gitea/gitea:1.21", 5u << 20, true, std::nullopt}; }
};

// Tries both buttons against each kind of journal entry. An entry that only records a failed
// update has nothing to go back to, so it starts no more than a missing one does.
TEST_F(KeptVersionFlowTest, OnlyAKeptVersionIsGoneBackToOrLetGo) {
  struct Case {
    const char* name;
    std::optional<KeptVersion> kept;
    bool starts;
  };
  const Case cases[] = {
      {"kept", kept(), true},
      {"nothing in the journal", std::nullopt, false},
      {"the last update failed", KeptVersion{false, "", 0, false, "it ended at once."}, false},
  };
  for (const Case& c : cases) {
    for (const char* verb : {"rollback", "rollback-forget"}) {
      // Read again for each verb, since the round before ended with a read that says nothing of
      // gitea.
      read_with_kept("gitea", c.kept);
      const std::vector<Job> jobs = testing::started_jobs(message(std::string(verb) + ":gitea").effects);
      const bool started = jobs.size() == 1 && std::holds_alternative<job::AppAction>(jobs[0]);
      EXPECT_EQ(started, c.starts) << c.name << ", " << verb;
      if (!started) continue;
      const job::AppAction& action = std::get<job::AppAction>(jobs[0]);
      EXPECT_EQ(action.id, "gitea");
      EXPECT_EQ(action.verb, std::string(verb) == "rollback" ? AppVerb::Rollback : AppVerb::LetGo);
      // The row is busy from the message on, so a second click must start nothing.
      EXPECT_TRUE(testing::started_jobs(message(std::string(verb) + ":gitea").effects).empty())
          << "one action per app at a time";
      // The action is ended and a read answered, or the row would still be busy and the next verb
      // would be refused for that reason.
      handle(event::ActionDone{"gitea", Outcome::success()});
      read_states({});
      EXPECT_FALSE(row("gitea").busy()) << c.name << ", " << verb;
    }
  }
}

// Until a progress line arrives the row shows the verb's own wording; after that, the line itself.
TEST_F(KeptVersionFlowTest, TheWayBackIsABusyRowWithItsResultOnTheCard) {
  read_with_kept("gitea", kept());
  EXPECT_EQ(row("gitea").kept, kept());
  message("rollback:gitea");
  EXPECT_EQ(row_status(row("gitea")), "going back to the previous version ...");
  handle(event::ProgressLine{"gitea", "Going back to the previous version of Gitea ..."});
  EXPECT_EQ(row_status(row("gitea")), "Going back to the previous version of Gitea ...");
  const Reaction done = handle(event::ActionDone{"gitea", fail("Going back failed: the volume is in use.")});
  EXPECT_EQ(state.notice, "Gitea: Going back failed: the volume is in use.");
  EXPECT_EQ(row("gitea").problem, "Going back failed: the volume is in use.");
  const Names names = effect_names(done.effects);
  EXPECT_EQ(names[0], "job:ReadStates");
  EXPECT_EQ(std::count(names.begin(), names.end(), "job:ReadCatalogue"), 0) << "a built-in recipe stays as it is";

  // A later read that finds nothing kept takes the buttons away with it.
  read_with_kept("gitea", std::nullopt);
  EXPECT_FALSE(row("gitea").kept);
}

// Going back may bring an older recipe file with it, so an added app's catalogue is read again
// even if the rollback failed. Letting go only drops the kept version and needs no new read.
TEST_F(KeptVersionFlowTest, AnAddedAppsWayBackReadsTheCatalogueAgain) {
  add_recipe_file(recipe_text("notes", "Notes", 35001));
  message("refresh");
  catalogue_read();
  for (const bool ok : {true, false}) {
    read_with_kept("notes", kept());
    message("rollback:notes");
    const Reaction done = handle(event::ActionDone{"notes", ok ? Outcome::success() : Outcome(fail("It failed."))});
    const Names names = effect_names(done.effects);
    EXPECT_EQ(std::count(names.begin(), names.end(), "job:ReadCatalogue"), 1) << "its old recipe may be back";
    // Both reads are answered before the next round, so that it starts with an idle row and a
    // current catalogue.
    catalogue_read();
    read_states({});
  }
  read_with_kept("notes", kept());
  message("rollback-forget:notes");
  const Names names = effect_names(handle(event::ActionDone{"notes", Outcome::success()}).effects);
  EXPECT_EQ(std::count(names.begin(), names.end(), "job:ReadCatalogue"), 0) << "letting go leaves the recipe";
}

class ShelvesFetchedTest : public JobResultsTest {
 protected:
  event::ShelvesFetched fetched(bool sources_recorded) {
    // One shelf in the result but a count of 2 in the event, so the tests can tell that
    // shelf_count comes from the event and not from the list.
    ShelfResult shelf{"https://course.example/s/shelf.yaml", "Course", std::nullopt, {}};
    return event::ShelvesFetched{std::nullopt, ShelvesResult{{shelf}}, 2, sources_recorded};
  }
};

TEST_F(ShelvesFetchedTest, RecordedSourcesReloadTheCatalogue) {
  add_recipe_file(recipe_text("notes", "Notes", 35001));
  message("refresh");
  catalogue_read();
  handle(event::ShowWindow{});
  const Reaction reaction = handle(fetched(true));
  // The catalogue job comes in addition to the page's own update; without recorded sources the
  // same event gives the other four effects alone, as the last check shows.
  EXPECT_EQ(effect_names(reaction.effects),
            (Names{"job:ReadCatalogue", "script:shelves", "menu", "tooltip", "script:render"}));
  EXPECT_TRUE(state.last_shelves);
  EXPECT_EQ(state.shelf_count, 2u);
  // Stands for what the job wrote to disk. The page learns of it only through the next catalogue
  // read, and shows just the host of the address.
  added_recipes.back().source = "https://course.example/s/notes.yaml";
  const Reaction listed = catalogue_read();
  EXPECT_NE(page_scripts(listed.effects).back().find(R"("from":"course.example")"), std::string::npos);
  EXPECT_EQ(effect_names(handle(fetched(false)).effects), (Names{"script:shelves", "menu", "tooltip", "script:render"}));
}

TEST_F(ShelvesFetchedTest, TheOperationsFailureGoesToTheShelfAreaInFull) {
  handle(event::ShowWindow{});
  event::ShelvesFetched answer = fetched(false);
  answer.failure = "This Velmo remembers 10 shelves.\nTake one out first.";
  const Reaction reaction = handle(answer);
  EXPECT_TRUE(page_scripts(reaction.effects)[0].starts_with(
      R"(shelves({"problem":"This Velmo remembers 10 shelves.\u000aTake one out first.","shelves":[)"));
  EXPECT_EQ(state.shelf_count, 2u);
}

// Two catalogue reads answered in the reverse order: the older one, which lacks what was
// added since, is dropped.
TEST_F(JobResultsTest, AnOlderCatalogueNeverReplacesANewerOne) {
  // Two refreshes start two reads. The number is taken between them, so it belongs to the first.
  message("refresh");
  const std::uint64_t older = state.catalogue_reads_started;
  message("refresh");
  add_recipe_file(recipe_text("notes", "Notes", 35001));
  // Answers the newer read, which already includes Notes.
  catalogue_read();
  ASSERT_EQ(state.rows.size(), 5u);
  // The late answer holds the built-in recipes only. If it were taken, the Notes row would
  // disappear, so it may cause nothing but the usual redraw of menu and tooltip.
  const Reaction late = handle(event::CatalogueRead{Catalogue{builtin_recipes(), {}}, older, 1});
  EXPECT_EQ(state.rows.size(), 5u);
  EXPECT_EQ(effect_names(late.effects), (Names{"menu", "tooltip"}));
}

}  // namespace
}  // namespace velmo::desktop
