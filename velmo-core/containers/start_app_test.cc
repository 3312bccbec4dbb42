/*
 * Drives start_app, start_with_uses and open_app through a FakeWorld, which stands in for outside
 * programs, probes, pauses and the output, and a TempFolder, which serves as the home. A test
 * scripts the replies by command line first, then makes the call, then checks the result together
 * with the recorded commands, probes, pauses, output lines and the files left under apps/probe.
 * Whether an app is new, stopped, current or out of date is set by the ContainerTable given to
 * podman() and the recipe label in it. That label matches only when it is computed from settings
 * kept in the same home the start uses.
 */
#include "containers/start_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "containers/app_lock.h"
#include "containers/run_arguments.h"
#include "recipe/settings.h"
#include "support/fakes.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using testing::FakeRunner;
using testing::FakeWorld;
using testing::TempFolder;
using testing::probe_recipe;
using testing::probe_with_helper;

// The exact command line by which the containers are looked at. It is the key for scripted replies
// and is also counted to tell how often the start looked. Replies follow its columns, name, state
// and labels, with a tab between them.
const std::string kListing = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";

// The table is what the start knows of the containers before it takes the lock, and an empty one
// means the app was not installed. Later looks, during the wait or after another Velmo held the
// lock, come from replies to kListing instead.
Runtime podman(ContainerTable table = {}) { return Runtime{"podman", "Podman", std::move(table)}; }

// Fills the slot for a command whose output is captured, with exit code 0. Commands that run
// attached, as "podman run" does, get their exit code in the third slot instead, as in
// {std::nullopt, {}, 0}.
FakeRunner::Reply listing_reply(const std::string& text) {
  FakeRunner::Reply reply;
  reply.output = CapturedOutput{text, "", 0};
  return reply;
}

// How long the wait had paused before each probe: a probe follows each pause, the first none.
std::vector<std::chrono::milliseconds> waited_at_probes(const FakeWorld& world) {
  // The result adds the pauses up: sleeps of 25, 25 and 25 ms between four probes give 0, 25, 50
  // and 75.
  std::vector<std::chrono::milliseconds> waited{std::chrono::milliseconds(0)};
  // Both bounds are needed. Sleeps also holds pauses made after the last probe, such as those
  // between two stops, and these must not count as waiting for an answer. Writing i + 1 on the
  // left keeps the unsigned size from wrapping when there was no probe.
  for (std::size_t i = 0; i + 1 < world.probes.size() && i < world.sleeps.size(); ++i) {
    waited.push_back(waited.back() + world.sleeps[i]);
  }
  return waited;
}

// Gives each test a fresh home, world and context. Tests that loop over cases make their own set
// per round, so that no settings, markers or recorded calls carry over from one case to the next.
class StartAppTest : public ::testing::Test {
 protected:
  // The network question succeeds by default, so tests need not script the making of a network.
  // Tests that build their own FakeWorld have to repeat this line.
  void SetUp() override {
    world.runner.always("podman network inspect", listing_reply(""));
  }
  // The label a container made from the recipe's current arguments carries.
  std::string current_label(const Recipe& recipe) {
    // Writes the app's settings into home as a side effect. A start in the same home then works
    // with the same port and text, so its arguments carry the same label and the container counts
    // as current.
    auto settings = ensure_settings(home.path(), recipe, context.random);
    // The last arguments are taken as those of the app's own container.
    return app_run_arguments(recipe, settings->port, settings->text)->back().recipe_label;
  }

  TempFolder home;
  FakeWorld world;
  // Declared after home and world because it is built from both: members are constructed in the
  // order of their declaration and destroyed in the reverse order.
  CoreContext context = world.context(home.path());
};

// Another Velmo forgot the app while this start waited for its lock: the start makes nothing.
TEST_F(StartAppTest, AStartThatGetsTheLockAfterAForgetMakesNothing) {
  // The lock file as the other Velmo leaves it: let go again, with the note that the app was
  // forgotten. The start can take the lock at once and has to notice the note by reading it.
  home.write("apps/probe/lock", "released 1\nforgotten\n");
  world.runner.reply(kListing, "");
  Result<std::uint16_t> port = start_app(context, podman(), probe_recipe());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.message(), "Probe was taken out of the list meanwhile, so it was not started.");
  // One look at the containers is the whole of the outside work: no image question, no network and
  // no run.
  EXPECT_EQ(world.runner.command_lines(), std::vector<std::string>{kListing});
  // The missing .env shows that the refusal leaves no settings behind, which would bring back the
  // folder contents of a forgotten app.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "apps/probe/.env"));
}

TEST_F(StartAppTest, FirstStartInstallsWaitsAndLeavesTheMarker) {
  world.runner.reply("podman image exists registry.example/probe:1.0", "");
  // Matches by the beginning of the command line, so the test does not depend on the long list of
  // run arguments.
  world.runner.always("podman run", {std::nullopt, {}, 0});
  // The first probe gets no answer and the second gets 200, which makes exactly two probes with
  // one pause of 25 ms between them.
  world.probe_answers = {ProbeAnswer{false, 0}, ProbeAnswer{true, 200}};
  const Recipe recipe = probe_recipe();
  Result<std::uint16_t> port = start_app(context, podman(), recipe);
  ASSERT_TRUE(port) << port.message();
  EXPECT_EQ(*port, 34567);
  EXPECT_EQ(world.output.lines(), (std::vector<std::string>{
                                      "Installing Probe with Podman ...",
                                      "Waiting for Probe to answer on port 34567 ...",
                                      "Probe is ready: http://127.0.0.1:34567/ui",
                                  }));
  EXPECT_EQ(world.probes.size(), 2u);
  // Probes go to the recipe's health path, while the ready line shows the address meant for the
  // user, /ui.
  EXPECT_EQ(world.probes[0], (std::pair<std::uint16_t, std::string>{34567, "/health"}));
  EXPECT_EQ(world.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(25)}));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "apps/probe/running"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "apps/probe/.env"));
  const auto calls = world.runner.calls();
  ASSERT_FALSE(calls.empty());
  // The run is the last outside command, since the app answers long before the first look at the
  // containers is due. It runs attached with only its errors shown, and the image is its last
  // argument.
  EXPECT_TRUE(calls.back().attached);
  EXPECT_EQ(calls.back().mode, OutputMode::ErrorsOnly);
  EXPECT_EQ(calls.back().arguments.back(), "registry.example/probe:1.0");
}

// Another Velmo holds the lock when the start comes to write its marker: the start waits for
// it without a word, so its last line stays the ready line, and the marker is written.
TEST_F(StartAppTest, AWaitForTheLockAfterTheReadyLineIsNotToldAndTheMarkerStillWritten) {
  world.runner.reply("podman image exists registry.example/probe:1.0", "");
  world.runner.always("podman run", {std::nullopt, {}, 0});
  world.probe_answers = {ProbeAnswer{false, 0}, ProbeAnswer{true, 200}};
  // A second world over the same home acts as the other Velmo: the two share the lock file but not
  // their runners, pauses or output.
  FakeWorld other;
  CoreContext elsewhere = other.context(home.path());
  std::optional<AppLock> held;
  // Lives outside the callback so that the lock stays held from the first pause until the second
  // one lets it go.
  world.on_sleep = [&] {
    // The first pause is the one between the two probes. The start has let go of the lock by then,
    // since its containers are made, so the other Velmo can take it. The second pause is the
    // start's own wait for that lock.
    if (world.sleeps.size() == 1) {
      Result<AppLock> lock = lock_app(elsewhere, probe_recipe());
      ASSERT_TRUE(lock) << lock.message();
      held.emplace(std::move(lock).value());
    } else {
      held.reset();
      // It held the lock meanwhile, so the start looks whether its app still runs.
      world.runner.reply(kListing, "vantro-probe\trunning\tmap[vantro.app:probe]\n");
    }
  };
  Result<std::uint16_t> port = start_app(context, podman(), probe_recipe());
  ASSERT_TRUE(port) << port.message();
  EXPECT_EQ(world.sleeps.size(), 2u) << "the start waited for the lock once";
  EXPECT_EQ(world.output.lines().back(), "Probe is ready: http://127.0.0.1:34567/ui");
  EXPECT_TRUE(std::filesystem::exists(home.path() / "apps/probe/running"));
}

// A host that stops the start (a quit, a cancelled job) gets its answer after the sleep in
// which it asked, not after the rest of the 120 rounds; the containers stay as they are for
// the next start, and no marker says the app answered.
TEST_F(StartAppTest, AStopDuringTheWaitEndsItAfterThatSleep) {
  world.runner.reply("podman image exists registry.example/probe:1.0", "");
  world.runner.always("podman run", {std::nullopt, {}, 0});
  world.on_sleep = [this] {
    // The third pause ends at 75 ms of waiting, far from the first look at 8 s, so no listing is
    // asked for and the last recorded call is still the run.
    if (world.sleeps.size() == 3) world.stop.request_stop();
  };
  Result<std::uint16_t> port = start_app(context, podman(), probe_recipe());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.message(), "Probe was started, but the wait for it to answer was stopped.");
  EXPECT_EQ(world.sleeps.size(), 3u);
  // Probe and pause take turns, beginning with a probe. Three of each means that the stop was
  // noticed right after the third pause, before a fourth probe went out.
  EXPECT_EQ(world.probes.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "apps/probe/running"));
  for (const std::string& line : world.runner.command_lines()) EXPECT_FALSE(line.starts_with("podman stop")) << line;
  const auto calls = world.runner.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().attached);
  EXPECT_TRUE(calls.back().to_sink) << "the creation's lines reach the host";
  // The creation can itself be broken off by a stop request, not just the wait that follows it.
  EXPECT_TRUE(calls.back().stoppable);
}

TEST_F(StartAppTest, ContainerCasesByLabelAndState) {
  // One state of the container before the start. The lines come before the waiting line and
  // after_ready follows the ready line; runs holds the commands that change containers, in their
  // order.
  struct Case {
    const char* name;
    bool same_label;
    const char* state;
    std::vector<std::string> lines;
    std::vector<std::string> runs;
    std::vector<std::string> after_ready = {};
  };
  // The update of an app without data (containers/app_update_test.cc has the rest).
  const Case cases[] = {
      {"running and current", true, "running", {}, {}},
      {"stopped and current", true, "exited", {"Starting Probe with Podman ..."}, {"podman start vantro-probe"}},
      {"made from an older recipe", false, "running",
       {"Updating Probe to the current recipe and settings. Its data is kept."},
       {"podman rename vantro-probe vantro-probe.previous", "podman stop vantro-probe.previous", "podman run"},
       {"Probe is updated. Its previous version is kept; to go back to it: velmo rollback probe"}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    FakeWorld w;
    CoreContext ctx = w.context(folder.path());
    w.runner.always("podman image exists", listing_reply(""));
    w.runner.always("podman network inspect", listing_reply(""));
    w.runner.always("podman start", listing_reply(""));
    w.runner.always("podman rm", listing_reply(""));
    w.runner.always("podman run", {std::nullopt, {}, 0});
    // Exit code 1 says that the volume does not exist, so the update has no data to copy and the
    // expected lines mention no copy.
    w.runner.always("podman volume exists", {std::nullopt, CapturedOutput{"", "", 1}, std::nullopt});
    w.runner.always("podman inspect", listing_reply("sha256:0ld"));
    w.runner.always("podman stop", listing_reply(""));
    w.runner.always("podman rename", listing_reply(""));
    // A 204 makes the app ready just as a 200 does in the other tests.
    w.probe_answers = {ProbeAnswer{true, 204}};
    const Recipe recipe = probe_recipe();
    auto settings = ensure_settings(folder.path(), recipe, ctx.random);
    const std::string label = app_run_arguments(recipe, settings->port, settings->text)->back().recipe_label;
    // The label alone decides between a current container and an update: with the foreign label,
    // even a running container is replaced.
    const Runtime runtime = podman({{"vantro-probe", {c.state, c.same_label ? label : "0123456789abcdef"}}});
    ASSERT_TRUE(start_app(ctx, runtime, recipe)) << c.name;
    std::vector<std::string> expected = c.lines;
    expected.push_back("Waiting for Probe to answer on port 34567 ...");
    expected.push_back("Probe is ready: http://127.0.0.1:34567/ui");
    expected.insert(expected.end(), c.after_ready.begin(), c.after_ready.end());
    EXPECT_EQ(w.output.lines(), expected) << c.name;
    std::vector<std::string> runs;
    // Only commands that change containers are compared. The expected order for an update is
    // rename, stop, run: the rename frees the name for the new container, and the absence of
    // "podman rm" shows that the previous one is kept for a rollback.
    for (const std::string& line : w.runner.command_lines()) {
      if (line.starts_with("podman start") || line.starts_with("podman rm") || line.starts_with("podman stop") ||
          line.starts_with("podman rename")) {
        runs.push_back(line);
      }
      // Shortened to the verb because the full line carries the whole list of run arguments.
      if (line.starts_with("podman run")) runs.push_back("podman run");
    }
    EXPECT_EQ(runs, c.runs) << c.name;
  }
}

// An update makes sure of the new image first: when it does not arrive, the container that
// works is left as it is.
TEST_F(StartAppTest, AnUpdateWhoseImageDoesNotArriveKeepsTheOldContainer) {
  const std::string kInfo = "podman info --format {{.Host.RemoteSocket.Exists}} {{.Host.RemoteSocket.Path}}";
  // The image that is missing belongs to the app or to its helper; the message has to name the
  // right one and say that it stays as it was.
  struct Case {
    const char* name;
    bool with_helper;
    bool fallback_present;
    std::string message;  // empty: the update goes on
  };
  const Case cases[] = {
      {"the app's image, offline", false, false,
       "Probe was not updated and stays as it was. The image of Probe could not be downloaded: \"podman pull\" "
       "failed (exit code 1)."},
      {"the app's image from its fallback", false, true, ""},
      {"a helper's image, offline", true, false,
       "Probe's helper \"db\" was not updated and stays as it was. The image of Probe could not be downloaded: "
       "\"podman pull\" failed (exit code 1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    FakeWorld w;
    CoreContext ctx = w.context(folder.path());
    Recipe recipe = c.with_helper ? probe_with_helper() : probe_recipe();
    recipe.fallback_image = "mirror.example/probe:1.0";
    auto settings = ensure_settings(folder.path(), recipe, ctx.random);
    const Result<std::vector<RunArguments>> all = app_run_arguments(recipe, settings->port, settings->text);
    // Each container starts out running and current. Changing one label further down makes that
    // container the only one due for an update.
    ContainerTable table;
    for (const RunArguments& arguments : *all) {
      table[arguments.container] = {"running", arguments.recipe_label};
    }
    const std::string updated = c.with_helper ? "vantro-probe-db" : "vantro-probe";
    const std::string image = c.with_helper ? "registry.example/db:2.0" : "registry.example/probe:1.0";
    table[updated].recipe_label = "0123456789abcdef";
    w.runner.always("podman image exists " + image, {std::nullopt, CapturedOutput{"", "", 1}, std::nullopt});
    // Exit code 0 here puts the fallback image on this machine already. As "podman pull" fails in
    // each case, the update can go on only by finding the fallback locally.
    w.runner.always("podman image exists mirror.example/probe:1.0",
                    {std::nullopt, CapturedOutput{"", "", c.fallback_present ? 0 : 1}, std::nullopt});
    // The socket question fails too, and the download still goes ahead with "podman pull", whose
    // exit code 1 ends up in the message.
    w.runner.always(kInfo, {std::nullopt, CapturedOutput{"", "", 125}, std::nullopt});
    w.runner.always("podman pull", {std::nullopt, {}, 1});
    w.runner.always("podman network inspect", listing_reply(""));
    w.runner.always("podman stop", listing_reply(""));
    w.runner.always("podman rm", listing_reply(""));
    w.runner.always("podman run", {std::nullopt, {}, 0});
    w.runner.always("podman volume exists", {std::nullopt, CapturedOutput{"", "", 1}, std::nullopt});
    w.runner.always("podman inspect", listing_reply("sha256:0ld"));
    w.runner.always("podman rename", listing_reply(""));
    w.probe_answers = {ProbeAnswer{true, 200}};

    Result<std::uint16_t> port = start_app(ctx, podman(table), recipe);
    std::vector<std::string> changes;
    std::string run_image;
    for (const testing::RunnerCall& call : w.runner.calls()) {
      const std::string& verb = call.arguments.front();
      // Gathers the verbs that would touch a container. The first argument is the verb because the
      // program's name is not among the arguments.
      if (verb == "stop" || verb == "rm" || verb == "run") changes.push_back(verb);
      if (verb == "run") run_image = call.arguments.back();
    }
    if (c.message.empty()) {
      ASSERT_TRUE(port) << port.message();
      EXPECT_EQ(changes, (std::vector<std::string>{"stop", "run"}));
      // The run must name the image that was found, not the one in the recipe that could not be
      // had.
      EXPECT_EQ(run_image, "mirror.example/probe:1.0");
      // The image was looked for once, before the old container went.
      const std::vector<std::string> lines = w.runner.command_lines();
      const auto looked = std::find(lines.begin(), lines.end(), "podman image exists mirror.example/probe:1.0");
      EXPECT_EQ(std::count(lines.begin(), lines.end(), *looked), 1);
      EXPECT_LT(looked, std::find(lines.begin(), lines.end(), "podman stop vantro-probe"));
    } else {
      ASSERT_FALSE(port);
      EXPECT_EQ(port.message(), c.message);
      // The streamed changes.front() is evaluated only when the check fails, and then there is at
      // least one entry.
      EXPECT_TRUE(changes.empty()) << changes.front();
    }
  }
}

TEST_F(StartAppTest, TooLittleDiskSpaceStopsBeforeAnythingIsCreated) {
  Recipe recipe = probe_recipe();
  recipe.disk_mb = 1200;
  // Exit code 1 says that the image is not here yet, which is what makes the disk space matter.
  world.runner.reply("podman image exists registry.example/probe:1.0", "", 1);
  // The fourth column counts blocks of 1024 bytes: 3072000 / 1024 / 1024 is 2.93, told as 2.9 GB.
  // The app's 1200 MB would fit, yet the start is refused and asks for 0.2 GB more, so room beyond
  // the image itself is demanded, about 3.1 GB here.
  world.runner.reply("df -Pk " + home.path().string(),
                     "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/x 9000000 6000000 3072000 67% /\n");
  Result<std::uint16_t> port = start_app(context, podman(), recipe);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.message(),
            "Probe takes about 1.2 GB on disk once downloaded, and only 2.9 GB are free on this disk. Free at least "
            "0.2 GB more and try again.");
  // No "Installing" line was written: the check comes before the start announces anything.
  EXPECT_EQ(world.output.text(), "");
}

// The disk check's answer about the image serves the download step too: one question each.
TEST_F(StartAppTest, AFirstStartOfALargeAppAsksForItsImageOnce) {
  // Both answers matter: an image that is here must not be asked for again before the run, nor a
  // missing one before the download.
  for (const bool present : {true, false}) {
    TempFolder folder;
    FakeWorld w;
    CoreContext c = w.context(folder.path());
    w.runner.always("podman network inspect", listing_reply(""));
    Recipe recipe = probe_recipe();
    recipe.disk_mb = 1200;
    w.runner.reply("podman image exists registry.example/probe:1.0", "", present ? 0 : 1);
    if (!present) {
      // 90000000 blocks are about 86 GB, plenty for the 1200 MB, so the start goes on to the
      // download.
      w.runner.reply("df -Pk " + folder.path().string(),
                     "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/x 9 6 90000000 1% /\n");
      w.runner.reply("podman info --format {{.Host.RemoteSocket.Exists}} {{.Host.RemoteSocket.Path}}", "false \n");
      w.runner.reply_attached("podman pull registry.example/probe:1.0", 0);
    }
    w.runner.always("podman run", {std::nullopt, {}, 0});
    w.probe_answers = {ProbeAnswer{true, 200}};
    Result<std::uint16_t> port = start_app(c, podman(), recipe);
    ASSERT_TRUE(port) << port.message();
    const std::vector<std::string> lines = w.runner.command_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "podman image exists registry.example/probe:1.0"), 1)
        << "present: " << present;
  }
}

// A stop while the app comes up (another Velmo held the app's lock since the start let it
// go) is what happened, not an app that ends on its own: nothing is stopped again and nobody
// is sent to the logs.
TEST_F(StartAppTest, AStopWhileTheAppComesUpIsToldAsAStop) {
  const Recipe recipe = probe_recipe();
  const std::string label = current_label(recipe);
  world.runner.always("podman start", listing_reply(""));
  // The container looks ended whenever it is asked about, just as after a crash. What tells the
  // two apart is that somebody else held the lock in between.
  world.runner.always(kListing, listing_reply("vantro-probe\texited\tvantro.recipe=" + label + "\n"));
  bool stopped = false;
  world.on_sleep = [&] {
    // The callback runs at each pause, but the other Velmo takes the lock just once. It lets go
    // when the callback returns, so the start must find out that the lock was held earlier, not
    // that it is held now.
    if (stopped) return;
    stopped = true;
    Result<AppLock> other = lock_app(context, recipe);  // as "velmo stop probe" does
    ASSERT_TRUE(other.ok());
  };
  Result<std::uint16_t> port = start_app(context, podman({{"vantro-probe", {"exited", label}}}), recipe);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.message(), "Probe was stopped while it was starting.");
  // The kind lets a caller tell a stop by the user from a failed start without comparing
  // sentences.
  EXPECT_EQ(port.kind(), FailureKind::StoppedByUser);
  for (const std::string& line : world.runner.command_lines()) EXPECT_FALSE(line.starts_with("podman stop")) << line;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "apps/probe/running"));
}

// The first look at the containers comes at the first probe after 8 s of waiting, as at the
// fifth round of 2 s before.
TEST_F(StartAppTest, AnAppThatExitsAtOnceFailsAtTheFirstLookAndIsStopped) {
  const Recipe recipe = probe_recipe();
  const std::string label = current_label(recipe);
  world.runner.always("podman start", listing_reply(""));
  world.runner.always(kListing, listing_reply("vantro-probe\texited\tvantro.recipe=" + label + "\n"));
  // The app is stopped until its restart count holds still, so it does not crash again and
  // again under its restart policy: a stop may land between two restarts and be lost.
  const std::string count = "podman inspect --format {{.RestartCount}} vantro-probe";
  // Traced through: the count is 3, then a stop; it is now 4, so a restart slipped in and a second
  // stop follows; it is 4 again, so the container holds still and the stopping ends.
  world.runner.reply(count, "3\n");
  world.runner.reply(count, "4\n");
  world.runner.reply(count, "4\n");
  world.runner.always("podman stop vantro-probe", listing_reply(""));
  Result<std::uint16_t> port = start_app(context, podman({{"vantro-probe", {"exited", label}}}), recipe);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.message(), "Probe stopped right after it was started. See: velmo logs probe");
  const std::vector<std::chrono::milliseconds> waited = waited_at_probes(world);
  ASSERT_GE(waited.size(), 2u);
  EXPECT_GE(waited.back(), std::chrono::seconds(8));
  // The probe before the last came under 8 s, so the failure is told at the first probe that
  // reaches the mark and not at a later one.
  EXPECT_LT(waited[waited.size() - 2], std::chrono::seconds(8));
  // One pause fewer than probes belongs to the wait, and the 2 are those after the two stops.
  EXPECT_EQ(world.sleeps.size(), world.probes.size() - 1 + 2);  // the pauses, one after each stop
  std::vector<std::string> after_probes = world.runner.command_lines();
  EXPECT_EQ(std::count(after_probes.begin(), after_probes.end(), kListing), 1);
  // Keeps the last five commands, which are the stopping after the failed look.
  after_probes.erase(after_probes.begin(), after_probes.end() - 5);
  EXPECT_EQ(after_probes, (std::vector<std::string>{count, "podman stop vantro-probe", count,
                                                    "podman stop vantro-probe", count}));
}

// With helpers a container down at one look may be restarting; down at the next look too
// (10 s later) it fails the start.
TEST_F(StartAppTest, WithHelpersTheSameContainerMustBeDownTwiceInARow) {
  const Recipe recipe = probe_with_helper();
  auto settings = ensure_settings(home.path(), recipe, context.random);
  const auto all = *app_run_arguments(recipe, settings->port, settings->text);
  ContainerTable table;
  for (const RunArguments& arguments : all) table[arguments.container] = {"running", arguments.recipe_label};
  // The app itself runs while its helper is down, so the message must name the helper and point to
  // the helper's logs.
  world.runner.always(kListing, listing_reply("vantro-probe\trunning\t\nvantro-probe-db\texited\t\n"));
  world.runner.always("podman inspect --format {{.RestartCount}}", listing_reply("0\n"));
  world.runner.always("podman stop", listing_reply(""));
  Result<std::uint16_t> port = start_app(context, podman(table), recipe);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.message(), "Probe's helper \"db\" does not stay running. See: velmo logs probe db");
  const std::vector<std::chrono::milliseconds> waited = waited_at_probes(world);
  // The first look comes at 8 s and the next 10 s later, so the failure falls on the first probe
  // at or past 18 s. An app without helpers already fails at the first look.
  EXPECT_GE(waited.back(), std::chrono::seconds(18));
  EXPECT_LT(waited[waited.size() - 2], std::chrono::seconds(18));
  const std::vector<std::string> lines = world.runner.command_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kListing), 2);
}

// The pauses are 25 ms in the first half second, then 0.1 s and growing with the time waited,
// a quarter of it, up to 2 s; the limit counts 240 s of pauses, as 120 rounds of 2 s did,
// with one probe after the last pause. The containers are looked at after 8 s and then every
// 10 s of waiting.
TEST_F(StartAppTest, NoAnswerWithin240SecondsOfPauses) {
  const Recipe recipe = probe_recipe();
  const std::string label = current_label(recipe);
  // A state told as "Up 3 seconds ago" counts as running too; otherwise the start would fail at
  // the first look instead of waiting to the limit.
  world.runner.always(kListing, listing_reply("vantro-probe\tUp 3 seconds ago\t\n"));
  // A 503 is an answer, but not one that makes the app ready, so the wait goes on and the message
  // still says that the app did not answer.
  world.probe_answers = {ProbeAnswer{true, 503}};
  Result<std::uint16_t> port = start_app(context, podman({{"vantro-probe", {"running", label}}}), recipe);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.message(),
            "Probe was started but did not answer on http://127.0.0.1:34567/health within 240 seconds. See: velmo "
            "logs probe");
  using std::chrono::milliseconds;
  ASSERT_GE(world.sleeps.size(), 23u);
  // Twenty pauses of 25 ms fill the first 500 ms. From there a quarter of the time waited is taken
  // in whole milliseconds: 500 / 4 is 125, 625 / 4 is 156 and 781 / 4 is 195.
  EXPECT_EQ(std::count(world.sleeps.begin(), world.sleeps.begin() + 20, milliseconds(25)), 20);
  EXPECT_EQ(std::vector<milliseconds>(world.sleeps.begin() + 20, world.sleeps.begin() + 23),
            (std::vector<milliseconds>{milliseconds(125), milliseconds(156), milliseconds(195)}));
  milliseconds waited{0};
  // The last pause is left out of the comparison because it may be cut short, so that the pauses
  // add up to exactly 240000 ms.
  for (std::size_t i = 0; i + 1 < world.sleeps.size(); ++i) {
    const milliseconds expected =
        waited < milliseconds(500) ? milliseconds(25) : std::clamp(waited / 4, milliseconds(100), milliseconds(2000));
    EXPECT_EQ(world.sleeps[i], expected) << i;
    waited += world.sleeps[i];
  }
  waited += world.sleeps.back();
  EXPECT_EQ(waited, milliseconds(240000));
  EXPECT_EQ(world.probes.size(), world.sleeps.size() + 1);
  const std::vector<std::string> lines = world.runner.command_lines();
  // From 8 to 238 in steps of 10 makes 23 steps and so 24 looks.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kListing), 24);  // after 8, 18, ..., 238 s
  EXPECT_FALSE(std::filesystem::exists(home.path() / "apps/probe/running"));
}

TEST_F(StartAppTest, UsedAppsMissingOrLeftAlone) {
  Recipe recipe = probe_recipe();
  // No recipe in the catalogue has this id. A used app that is missing is told in a line of its
  // own and does not fail the start.
  recipe.uses = {"ghost"};
  const std::string label = current_label(recipe);
  world.probe_answers = {ProbeAnswer{true, 200}};
  Catalogue catalogue;
  catalogue.recipes = {recipe};
  ASSERT_TRUE(start_with_uses(context, podman({{"vantro-probe", {"running", label}}}), catalogue, recipe));
  EXPECT_EQ(world.output.lines().front(),
            "Probe uses the app \"ghost\", which is not on this Velmo. It starts without it.");
}

TEST_F(StartAppTest, AUsedAppIsLeftAloneWhenStartsUsedIsFalse) {
  Recipe used = probe_recipe();
  used.id = "base";
  used.name = "Base";
  used.container = "vantro-base";
  Recipe recipe = probe_recipe();
  recipe.uses = {"base"};
  // With starts_used false the used app is left out of the start altogether, although it is in the
  // catalogue and its container is stopped.
  recipe.starts_used = false;
  const std::string label = current_label(recipe);
  world.probe_answers = {ProbeAnswer{true, 200}};
  Catalogue catalogue;
  catalogue.recipes = {used, recipe};
  ASSERT_TRUE(start_with_uses(context, podman({{"vantro-probe", {"running", label}}, {"vantro-base", {"exited", ""}}}),
                              catalogue, recipe));
  EXPECT_EQ(world.output.lines(), (std::vector<std::string>{"Waiting for Probe to answer on port 34567 ...",
                                                            "Probe is ready: http://127.0.0.1:34567/ui"}));
  // Searches for the container's name anywhere in a command, so that even a harmless question
  // about the used app would fail the test.
  for (const std::string& line : world.runner.command_lines()) EXPECT_EQ(line.find("vantro-base"), std::string::npos);
}

TEST_F(StartAppTest, AStoppedUsedAppStartsFirstAndItsFailureIsNamed) {
  Recipe used = probe_recipe();
  // The id, name, container and image all differ from those of Probe, so that the messages and
  // commands show which of the two apps is meant.
  used.id = "base";
  used.name = "Base";
  used.container = "vantro-base";
  used.image = "registry.example/base:1.0";
  Recipe recipe = probe_recipe();
  recipe.uses = {"base"};
  Catalogue catalogue;
  catalogue.recipes = {used, recipe};
  world.runner.reply("podman image exists registry.example/base:1.0", "");
  // The run of Base fails, and with it the whole start: the message names Base as the used app and
  // then repeats Base's own failure. Probe's image question is not scripted, since its own start
  // is not reached.
  world.runner.always("podman run", {std::nullopt, {}, 1});
  Result<std::uint16_t> port = start_with_uses(context, podman(), catalogue, recipe);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.message(), "Probe uses Base, which could not be started. Base could not be started: \"podman run\" "
                            "failed (exit code 1).");
  EXPECT_EQ(world.output.lines().front(), "Probe uses Base. Starting Base first ...");
}

TEST_F(StartAppTest, OpenOfAReadyAppOnlyOpens) {
  const Recipe recipe = probe_recipe();
  // open_app is given no Runtime, so the state of the container comes from this reply. The label
  // column is empty, and the app is opened as it is, without an update.
  world.runner.always(kListing, listing_reply("vantro-probe\trunning\t\n"));
  world.probe_answers = {ProbeAnswer{true, 200}};
  Catalogue catalogue;
  catalogue.recipes = {recipe};
  ASSERT_TRUE(open_app(context, catalogue, recipe));
  // Neither a waiting line nor a ready line appears: an app that already answers is not put
  // through the start.
  EXPECT_EQ(world.output.lines(), (std::vector<std::string>{"Opened http://127.0.0.1:34567/ui"}));
  EXPECT_EQ(world.opened, (std::vector<std::string>{"http://127.0.0.1:34567/ui"}));
}

TEST_F(StartAppTest, OpenWithoutAnOpenerProgramGivesTheAddressToOpenByHand) {
  const Recipe recipe = probe_recipe();
  world.runner.always(kListing, listing_reply("vantro-probe\trunning\t\n"));
  world.probe_answers = {ProbeAnswer{true, 200}};
  Catalogue catalogue;
  catalogue.recipes = {recipe};
  struct Case {
    Outcome failure;
    std::string message;
  };
  // A missing opener program is told as advice with the address to open by hand. Another failure
  // keeps its own text, placed after the address.
  const Case cases[] = {
      {fail(kNoAddressOpener, FailureKind::ProgramNotFound),
       "Probe runs, but no program to open a browser was found (xdg-open, of the package xdg-utils). Open "
       "http://127.0.0.1:34567/ui in your browser."},
      {fail("Permission denied"), "http://127.0.0.1:34567/ui could not be opened in the browser: Permission denied"},
  };
  for (const Case& c : cases) {
    // Captures c by reference, which holds because cases outlives the calls made in this loop.
    context.opener = [&c](const std::string&) { return c.failure; };
    const Outcome opened = open_app(context, catalogue, recipe);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.message(), c.message);
  }
}

}  // namespace
}  // namespace velmo
