// The loop's handler: the start, the control value, Tick, the window, and one whole run
// through an action with a clock of the test's own.
#include <gtest/gtest.h>

#include <chrono>

#include "logic/handler.h"
#include "logic/testing/desktop_fixture.h"
#include "site.h"

namespace velmo::desktop {
namespace {

using namespace std::chrono_literals;
using testing::DesktopTest;
using testing::effect_names;
using testing::effects_of;
using testing::page_scripts;
using testing::started_jobs;
using testing::state_of;
using Names = std::vector<std::string>;

class HandlerTest : public DesktopTest {};

// Init, the catalogue's answer and the tray's success come one after the other, and each starts
// the next step: the tray's menu needs the rows of the catalogue, and the state read, the resume
// and the update watcher wait until the tray stands.
TEST_F(HandlerTest, StartUpInItsOrder) {
  const Reaction init = handle(event::Init{false, {}});
  ASSERT_EQ(effect_names(init.effects), Names{"job:ReadCatalogue"});
  EXPECT_EQ(init.control.kind, Control::Kind::Wait);
  const Reaction read = catalogue_read();
  ASSERT_EQ(effect_names(read.effects), Names{"tray"});
  const effect::CreateTray tray = effects_of<effect::CreateTray>(read.effects)[0];
  EXPECT_EQ(tray.tooltip, "Velmo " + std::string(site::version()));
  EXPECT_EQ(tray.icon.size, 32);
  EXPECT_EQ(tray.menu.items[tray.menu.status_line].text, "Starting what was running before ...");
  EXPECT_EQ(read.control.kind, Control::Kind::Wait);
  EXPECT_EQ(state.notice, "Starting what was running before ...");
  EXPECT_EQ(state.rows.size(), 4u);
  EXPECT_TRUE(state.resuming);
  EXPECT_EQ(state.runtime_ok, RuntimeOk::Unknown);
  EXPECT_EQ(state.runtime_name, "Podman");
  EXPECT_EQ(state.shelf_count, 1u);

  advance(1s);
  const Reaction started = handle(event::TrayCreated{Outcome::success()});
  EXPECT_EQ(effect_names(started.effects), (Names{"job:ReadStates", "job:Resume", "job:WatchUpdates"}));
  // The time is that of starting the read, not of its answer: none has come yet.
  EXPECT_EQ(state.last_state_read, now);
  EXPECT_EQ(started.control.kind, Control::Kind::Wait);
  // The index relies on the order of the names checked above; std::get throws if another job
  // stands there.
  const auto watcher = std::get<job::WatchUpdates>(started_jobs(started.effects)[2]);
  EXPECT_EQ(watcher.list_address, "https://velmo.example/velmo/latest.txt");
  // Init was given empty braces, so these are the default waits of UpdateWatchDelays.
  EXPECT_EQ(watcher.delays.before_clearing, 5s);
  EXPECT_EQ(watcher.delays.before_first_look, 25s);
  EXPECT_EQ(watcher.delays.between_looks, 86400s);
}

TEST_F(HandlerTest, TheStartsDelaysOfTheUpdateWatcherComeFromInit) {
  // The first two waits differ from the defaults, so finding them in the job shows that they were
  // kept from Init over the two events in between.
  const UpdateWatchDelays shortened{200ms, 300ms, 86400s};
  handle(event::Init{false, shortened});
  catalogue_read();
  const Reaction started = handle(event::TrayCreated{Outcome::success()});
  const auto watcher = std::get<job::WatchUpdates>(started_jobs(started.effects)[2]);
  EXPECT_EQ(watcher.delays.before_clearing, 200ms);
  EXPECT_EQ(watcher.delays.before_first_look, 300ms);
}

TEST_F(HandlerTest, StartWithWindowAndAnAddedRecipe) {
  // The file has to be in place before start(), whose catalogue read brings it in as a fifth
  // recipe behind the four built-in ones.
  add_recipe_file(testing::recipe_text("notes", "Notes", 35001));
  catalogue_warnings = {"recipes/bad.yaml: not shown at the start"};
  const Reaction started = start(/*show_window=*/true);
  EXPECT_EQ(effect_names(started.effects),
            (Names{"job:ReadCatalogue", "tray", "job:ReadStates", "job:Resume", "job:WatchUpdates", "make window"}));
  ASSERT_TRUE(state.window);
  EXPECT_EQ(started.control.kind, Control::Kind::WaitUntil);
  // The read started at this same instant, so its ten seconds are still whole.
  EXPECT_EQ(started.control.until, now + 10s);
  EXPECT_EQ(state.rows.back().id, "notes");
  EXPECT_EQ(std::get<job::ReadStates>(started_jobs(started.effects)[1]).catalogue.recipes.size(), 5u);
  // The catalogue's warning does not push out the start-up line.
  EXPECT_EQ(state.notice, kStartingNotice);
}

// Init asks for a window and so does the second copy, before the tray is there. The early request
// makes the window; the one kept from Init then finds it open and merely raises it.
TEST_F(HandlerTest, ASecondCopyAskingDuringTheStartGetsTheWindowOnce) {
  handle(event::Init{true, {}});
  EXPECT_EQ(effect_names(handle(event::ShowWindow{}).effects), Names{"make window"}) << "no menu to update yet";
  catalogue_read();
  const Reaction started = handle(event::TrayCreated{Outcome::success()});
  EXPECT_EQ(effect_names(started.effects),
            (Names{"job:ReadStates", "job:Resume", "job:WatchUpdates", "raise window"}));
}

TEST_F(HandlerTest, WithoutATrayIconTheProgramEnds) {
  handle(event::Init{true, {}});
  catalogue_read();
  const Reaction failed = handle(event::TrayCreated{fail("no tray")});
  // No job may start either, although Init had asked for a window: without the icon the run is
  // over.
  EXPECT_TRUE(failed.effects.empty());
  EXPECT_EQ(failed.control.kind, Control::Kind::End);
}

TEST_F(HandlerTest, ControlValueWhileTheWindowIsOpen) {
  start();
  // Without a window there is no periodic read to wake up for, so the loop waits for events alone.
  EXPECT_EQ(handle(event::Tick{}).control.kind, Control::Kind::Wait);
  handle(event::ShowWindow{});
  const Instant read_at = state.last_state_read;
  // Ten seconds after the last read, but never sooner than three seconds from now.
  EXPECT_EQ(handle(event::Tick{}).control.until, read_at + 10s);
  advance(8s);
  // Eight seconds after the read, read_at + 10s is two seconds away, so the lower bound of three
  // seconds wins. The message starts no read; one would have moved the time to now + 10s.
  EXPECT_EQ(message("lesson:nobody").control.until, now + 3s);
}

TEST_F(HandlerTest, TickReadsAtMostEveryThreeSecondsAndNotWhileAnAppIsBusy) {
  start();
  const Instant started_at = now;
  // Both sides of the limit: 2999 ms after the start's read is too early, one more millisecond
  // makes it due.
  advance(2999ms);
  EXPECT_TRUE(started_jobs(handle(event::Tick{}).effects).empty());
  advance(1ms);
  const Reaction tick = handle(event::Tick{});
  EXPECT_EQ(effect_names(tick.effects), (Names{"job:ReadStates", "menu", "tooltip"}));
  EXPECT_EQ(state.last_state_read, started_at + 3s);

  // The row stays busy because no ActionDone follows, so even an hour later the tick starts no
  // read.
  message("open:gitea");
  advance(1h);
  EXPECT_TRUE(started_jobs(handle(event::Tick{}).effects).empty());
}

TEST_F(HandlerTest, WindowOpensOnceClosesByItsIdAndFailsQuietly) {
  start();
  EXPECT_EQ(effect_names(handle(event::ShowWindow{}).effects), (Names{"make window", "menu", "tooltip",
                                                                      "script:render"}));
  const std::uint64_t first = state.window->id;
  // A request while the window is open gives the same effect with make false, which raises the
  // window there is.
  EXPECT_EQ(effects_of<effect::OpenWindow>(message("window").effects)[0].make, false);

  // A close request of a window that is gone changes nothing.
  EXPECT_TRUE(effects_of<effect::CloseWindow>(handle(event::CloseRequested{first + 7}).effects).empty());
  const Reaction closed = handle(event::CloseRequested{first});
  EXPECT_EQ(effects_of<effect::CloseWindow>(closed.effects)[0].window_id, first);
  EXPECT_FALSE(state.window);
  // No render goes along with the close, since the page goes with its window.
  EXPECT_TRUE(page_scripts(closed.effects).empty());
  EXPECT_EQ(closed.control.kind, Control::Kind::Wait);

  handle(event::ShowWindow{});
  const std::uint64_t second = state.window->id;
  // Ids are not used again, or a late close request for the first window would close the second.
  EXPECT_NE(second, first);
  handle(event::WindowFailed{second, "The page's process ended.\nmore"});
  EXPECT_FALSE(state.window);
  // The error's first line alone reaches the notice; "more" after the line break is dropped.
  EXPECT_EQ(state.notice, "The window could not be opened: The page's process ended.");
}

// The page's process ending closes the window; only before the page said "ready" does the
// notice say so. An ending of a window that is gone changes nothing.
TEST_F(HandlerTest, ThePagesProcessEndingClosesTheWindow) {
  start();
  handle(event::ShowWindow{});
  const std::string notice = state.notice;
  const std::uint64_t first = state.window->id;
  EXPECT_TRUE(effects_of<effect::CloseWindow>(handle(event::PageProcessEnded{first + 1}).effects).empty());
  ASSERT_TRUE(state.window);
  // From here on the page counts as loaded, so its end closes the window without touching the
  // notice.
  message("ready");
  const Reaction quiet = handle(event::PageProcessEnded{first});
  EXPECT_EQ(effects_of<effect::CloseWindow>(quiet.effects)[0].window_id, first);
  EXPECT_TRUE(page_scripts(quiet.effects).empty());
  EXPECT_FALSE(state.window);
  EXPECT_EQ(state.notice, notice);

  handle(event::ShowWindow{});
  const std::uint64_t second = state.window->id;
  EXPECT_FALSE(state.window->page_ready) << "a new window's page has said nothing yet";
  const Reaction failed = handle(event::PageProcessEnded{second});
  EXPECT_EQ(effects_of<effect::CloseWindow>(failed.effects)[0].window_id, second);
  EXPECT_FALSE(state.window);
  EXPECT_EQ(state.notice, "The window could not be opened: The page's process ended.");
  EXPECT_TRUE(effects_of<effect::CloseWindow>(handle(event::PageProcessEnded{second}).effects).empty());
}

// A program that is not there is named; any other failure is the system's words.
TEST_F(HandlerTest, AFailedProgramStartEndsInTheNotice) {
  start();
  struct Case {
    event::ProgramNotStarted failure;
    const char* notice;
  };
  // For ProgramNotFound the error text is left out and the program follows the prefix, xdg-open
  // with its package as a hint; for Other it is the program that is left out.
  const Case cases[] = {
      {{"The terminal could not be opened: ", "No such file or directory", "xterm", FailureKind::ProgramNotFound},
       "The terminal could not be opened: xterm was not found."},
      {{"The data folder could not be opened: ", "no program to open addresses was found", "xdg-open",
        FailureKind::ProgramNotFound},
       "The data folder could not be opened: xdg-open (of the package xdg-utils) was not found."},
      {{"The terminal could not be opened: ", "Permission denied", "xterm", FailureKind::Other},
       "The terminal could not be opened: Permission denied"},
  };
  for (const Case& c : cases) {
    handle(c.failure);
    EXPECT_EQ(state.notice, c.notice);
  }
}

// Start, a state read, an action with progress lines, its end and the next read, effect by
// effect; no periodic read starts while the app is busy.
TEST_F(HandlerTest, ScenarioFromStartThroughAnActionToTheNextRead) {
  start(/*show_window=*/true);
  advance(1s);
  Reaction read = read_states({{"n8n", state_of(AppState::Kind::ContainerState, "exited")}});
  EXPECT_EQ(effect_names(read.effects), (Names{"menu", "tooltip", "script:render"}));
  // A successful read replaces the start-up line even while the resume still runs; a failed one
  // would have left it standing.
  EXPECT_EQ(state.notice, "Podman is running");
  EXPECT_EQ(state.runtime_ok, RuntimeOk::Yes);

  advance(1s);
  // The last read started two seconds ago, yet the resume's end starts another: the three-second
  // limit of Tick does not hold it back.
  const Reaction resumed = handle(event::Resumed{Outcome::success()});
  EXPECT_EQ(effect_names(resumed.effects), (Names{"job:ReadStates", "menu", "tooltip", "script:render"}));
  read = read_states({{"n8n", state_of(AppState::Kind::ContainerState, "exited")}});
  EXPECT_FALSE(state.resuming);

  advance(1s);
  const Reaction open = message("open:n8n");
  EXPECT_EQ(effect_names(open.effects), (Names{"job:AppAction open:n8n", "menu", "tooltip", "script:render"}));
  EXPECT_NE(page_scripts(open.effects)[0].find(R"("status":"starting ...","tone":"busy")"), std::string::npos);

  advance(5s);
  // Six seconds after the last read a tick would be due to read; the busy row alone prevents it.
  // The open window still keeps the timer going.
  const Reaction tick = handle(event::Tick{});
  EXPECT_EQ(effect_names(tick.effects), (Names{"menu", "tooltip", "script:render"}));
  EXPECT_EQ(tick.control.kind, Control::Kind::WaitUntil);

  handle(event::ProgressLine{"n8n", "  Pulling docker.io/n8nio/n8n:2.40.7  "});
  // A row holds one progress line, so this one replaces the line before it.
  const Reaction progress = handle(event::ProgressLine{"n8n", "Waiting for n8n to answer ..."});
  EXPECT_NE(page_scripts(progress.effects)[0].find(R"("status":"Waiting for n8n to answer ...")"),
            std::string::npos);
  const MenuModel menu = effects_of<effect::UpdateMenu>(progress.effects)[0].menu;
  // The menu keeps the short busy text while the page shows the progress line.
  EXPECT_EQ(menu.items[menu.app_entries[0]].text, "n8n  -  starting ...");

  advance(20s);
  const Reaction done = handle(event::ActionDone{"n8n", Outcome::success()});
  EXPECT_EQ(effect_names(done.effects), (Names{"job:ReadStates", "menu", "tooltip", "script:render"}));
  // The action's end does not free the row yet. It starts read 3 of this run (after those of the
  // start and the resume), and the row stays busy until an answer of generation 3 or later; an
  // answer to read 2 might show the app as it was before.
  EXPECT_TRUE(row("n8n").done);
  EXPECT_EQ(row("n8n").busy_verb, AppVerb::Open);
  EXPECT_NE(page_scripts(done.effects)[0].find(R"("status":"Waiting for n8n to answer ...")"), std::string::npos);

  advance(4s);
  EXPECT_TRUE(started_jobs(handle(event::Tick{}).effects).empty()) << "still busy until the read comes";
  // This answer is new enough, so verb, progress line and done mark are cleared together.
  const Reaction after = read_states({{"n8n", state_of(AppState::Kind::Ready)}});
  EXPECT_FALSE(row("n8n").busy());
  EXPECT_FALSE(row("n8n").progress_line);
  EXPECT_NE(page_scripts(after.effects)[0].find(R"("status":"running","tone":"ready")"), std::string::npos);
  EXPECT_EQ(effects_of<effect::SetTooltip>(after.effects)[0].text, "Velmo " + std::string(site::version()) + ": n8n running");
  // The last read started when the action ended, four seconds ago, which leaves six: more than the
  // lower bound of three.
  EXPECT_EQ(after.control.until, state.last_state_read + 10s);

  // With the row idle again, the periodic reads go on.
  advance(10s);
  EXPECT_EQ(effect_names(handle(event::Tick{}).effects), (Names{"job:ReadStates", "menu", "tooltip", "script:render"}));
}

}  // namespace
}  // namespace velmo::desktop
