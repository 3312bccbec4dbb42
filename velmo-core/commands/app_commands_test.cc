// stop, remove, logs, resume and model over a scripted runtime.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_handlers.h"
#include "containers/app_lock.h"
#include "support/fakes.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"
#include "support/wine.h"
#include "support/unix_socket_server.h"

namespace velmo {
namespace {

using testing::FakeRunner;
using testing::RunnerCall;
using testing::FakeWorld;
using testing::TempFolder;

// The exact command line of Podman's container listing, tabs included, since scripted replies are
// matched against it. A reply has one line per container with name, state and labels between tabs;
// the labels are left empty throughout these tests.
const std::string kListing = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";

// A successful run with exit code 0 that printed out. It serves the "always" replies, which answer
// every command line beginning with the given text, while a reply queued for one exact command
// line is used before them.
FakeRunner::Reply ok_reply(std::string out = "") {
  FakeRunner::Reply reply;
  reply.output = CapturedOutput{std::move(out), "", 0};
  return reply;
}

// The catalogue holds two apps, in this order: Probe, which has the helper "db", and Other, which
// has none. Commands go through dispatch_command, as typed words would, against a runner that
// answers from a script and a data folder that is a temporary one.
class AppCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context.catalogue.recipes = {testing::probe_with_helper()};
    Recipe other = testing::probe_recipe();
    other.id = "other";
    other.name = "Other";
    // Container and volume get names of their own, so that a command for one app can be told from
    // a command for the other. The port stays that of the sample recipe, so both apps report
    // 34567.
    other.container = "vantro-other";
    other.mounts = {Mount{"vantro-other-data", "/data"}};
    context.catalogue.recipes.push_back(other);
  }
  // Answers one listing. A command that lists the containers twice needs two calls, in the order
  // in which the listings are to be seen.
  void listing(const std::string& text) { world.runner.reply(kListing, text); }
  // The marker is an empty file: that it exists is all the tests look at.
  void mark(const std::string& id) { home.write("apps/" + id + "/running", ""); }
  bool marked(const std::string& id) { return std::filesystem::exists(home.path() / "apps" / id / "running"); }
  Outcome run(const Words& words) { return dispatch_command(context, words); }

  TempFolder home;
  FakeWorld world;
  // Declared last because it is built from home and world, and members are initialised in the
  // order of their declaration.
  CoreContext context = world.context(home.path());
};

TEST_F(AppCommandsTest, StopOneApp) {
  mark("probe");
  // The state may be a phrase instead of a single word: "Up 2 minutes ago" has to count as
  // running, or the message would say that Probe is already stopped. The helper is down, but one
  // running container is enough for "is stopped".
  listing("vantro-probe\tUp 2 minutes ago\t\nvantro-probe-db\texited\t\n");
  world.runner.reply("podman stop vantro-probe", "");
  world.runner.reply("podman stop vantro-probe-db", "");
  // The third word has no meaning for stop and must not turn into an error.
  ASSERT_TRUE(run({"stop", "probe", "ignored"}));
  EXPECT_EQ(world.output.text(), "Probe is stopped.\n");
  EXPECT_FALSE(marked("probe"));
}

TEST_F(AppCommandsTest, StopOfStoppedOrMissingApps) {
  mark("probe");
  listing("vantro-probe\texited\t\nvantro-probe-db\tcreated\t\n");
  // An exited container may be between two restarts: stop ends its restart policy quietly.
  world.runner.reply("podman stop vantro-probe", "", 125, "Error: can only stop running containers\n");
  ASSERT_TRUE(run({"stop", "probe"}));
  EXPECT_EQ(world.output.text(), "Probe is already stopped.\n");
  // The refused stop of the exited container is the last command. The helper was only created and
  // never ran, so it has no restarts to end and no stop follows for it.
  EXPECT_EQ(world.runner.command_lines().back(), "podman stop vantro-probe");
  EXPECT_FALSE(marked("probe"));

  mark("other");
  // An empty listing means that the app has no container. The command fails, yet the marker goes,
  // so that resume does not bring back an app the user wanted stopped.
  listing("");
  const Outcome missing = run({"stop", "other"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "Other is not installed.");
  EXPECT_FALSE(marked("other"));
}

// A container Docker lists as restarting may come back after one stop: its restarts are
// ended, the app's containers together, each round waiting once for all of them.
TEST_F(AppCommandsTest, StopEndsTheRestartsOfContainersSeenRestarting) {
  // Podman is not found, so the command turns to Docker and the rest of the test runs against
  // Docker's replies.
  world.runner.reply_error(kListing, RunError::program_not_found());
  world.runner.reply("docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}",
                     "vantro-probe\trestarting\t\nvantro-probe-db\trestarting\t\n");
  const std::string probe_count = "docker inspect --format {{.RestartCount}} vantro-probe";
  const std::string db_count = "docker inspect --format {{.RestartCount}} vantro-probe-db";
  world.runner.always("docker stop", ok_reply());
  // Replies to the same command are used up in order. Probe's count reads 2, 3, 3 and the helper's
  // 5, 5. A count equal to the one before means that no restart came in between, so the helper is
  // done after two rounds and Probe after three.
  world.runner.reply(probe_count, "2\n");
  world.runner.reply(db_count, "5\n");
  world.runner.reply(probe_count, "3\n");  // it came back once more
  world.runner.reply(db_count, "5\n");
  world.runner.reply(probe_count, "3\n");
  ASSERT_TRUE(run({"stop", "probe"}));
  EXPECT_EQ(world.output.text(), "Probe is stopped.\n");
  const std::vector<std::string> lines = world.runner.command_lines();
  // The first two command lines, Podman's failed listing and Docker's, are skipped. What is left
  // is three rounds, the last one for Probe alone because the helper's count had settled at 5.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
            (std::vector<std::string>{"docker stop vantro-probe", "docker stop vantro-probe-db", probe_count, db_count,
                                      "docker stop vantro-probe", "docker stop vantro-probe-db", probe_count, db_count,
                                      "docker stop vantro-probe", probe_count}));
  // Two waits for three rounds, although two containers took part: the wait is shared, not made
  // once per container.
  EXPECT_EQ(world.sleeps.size(), 2u);
}

// Through Podman's API a stop says whether the container was running: one listed as exited
// that the stop found running had come back, so its restarts are ended; one that was down
// costs the one stop it always did.
TEST_F(AppCommandsTest, StopEndsTheRestartsOfAnExitedContainerTheApiFoundRunning) {
  testing::UnixSocketServer server(home.path() / "api.sock");
  // With a socket that answers, listing and first stop go over HTTP and do not appear among the
  // runner's command lines.
  context.podman_sockets = {server.path()};
  const std::string exited = "HTTP/1.0 200 OK\r\n\r\n[{\"Names\":[\"vantro-probe\"],\"State\":\"exited\"}]";
  server.answer({exited});
  // 204 is the API's answer for a container that was running and is now stopped, which contradicts
  // the "exited" of the listing. That is what sets off the counting of restarts.
  server.answer({"HTTP/1.0 204 No Content\r\n\r\n"});
  const std::string count = "podman inspect --format {{.RestartCount}} vantro-probe";
  world.runner.reply(count, "1\n");
  world.runner.reply("podman stop vantro-probe", "");
  world.runner.reply(count, "1\n");
  ASSERT_TRUE(run({"stop", "probe"}));
  // The count is 1 before and after the second stop, so one more round is enough. No "podman ps"
  // is in the list, because the socket gave the listing.
  EXPECT_EQ(world.runner.command_lines(), (std::vector<std::string>{count, "podman stop vantro-probe", count}));

  server.answer({exited});
  // 304 means that the container was down already, so nothing needs to be counted.
  server.answer({"HTTP/1.0 304 Not Modified\r\n\r\n"});
  ASSERT_TRUE(run({"stop", "probe"}));
  // Still the three commands of the first half: the second stop ran no program. The four requests
  // are a listing and a stop for each of the two commands.
  EXPECT_EQ(world.runner.command_lines().size(), 3u);
  EXPECT_EQ(server.requests().size(), 4u);
  // Both times the message follows the listing, which said "exited", even where the stop found the
  // container running.
  EXPECT_EQ(world.output.text(), "Probe is already stopped.\nProbe is already stopped.\n");
}

TEST_F(AppCommandsTest, StopAllDeletesMarkersFirstAndNamesWhatStopped) {
  mark("probe");
  mark("other");
  // Other is exited but gets its stop too, for the sake of its restart policy. The container
  // someone-else belongs to no app of the catalogue; no stop is scripted for it.
  listing("vantro-probe\trunning\t\nvantro-other\texited\t\nsomeone-else\trunning\t\n");
  world.runner.reply("podman stop vantro-probe", "");
  world.runner.reply("podman stop vantro-other", "");
  // The listing made after the stops. With someone-else still running there, no stop of Podman's
  // machine is scripted or reported.
  listing("vantro-probe\texited\t\nsomeone-else\trunning\t\n");
  ASSERT_TRUE(run({"stop", "--all"}));
  // Only Probe is named: Other was stopped as well, but it was not running beforehand.
  EXPECT_EQ(world.output.text(), "Stopped: Probe. Their data stays.\n");
  EXPECT_FALSE(marked("probe"));
  EXPECT_FALSE(marked("other"));
}

TEST_F(AppCommandsTest, StopAllStopsPodmansMachineOnlyWhereThereIsOneAndNothingRuns) {
  for (const char* system : {"windows", "linux"}) {
    FakeWorld w;
    CoreContext ctx = w.context(home.path(), system);
    ctx.catalogue = context.catalogue;
    // Each system gets a world of its own, so no reply is left over for the next. The two equal
    // listings are the one before the stops and the one after, which shows that nothing runs any
    // more.
    w.runner.reply(kListing, "vantro-probe\texited\t\n");
    w.runner.reply("podman stop vantro-probe", "");
    w.runner.reply(kListing, "vantro-probe\texited\t\n");
    // Scripted for Windows alone. On Linux containers need no virtual machine, and the output must
    // not speak of one.
    if (std::string(system) != "linux") w.runner.reply("podman machine stop", "");
    ASSERT_TRUE(dispatch_command(ctx, {"stop", "--all"}));
    const std::string machine = std::string(system) == "linux" ? "" : "Podman's machine is stopped too.\n";
    EXPECT_EQ(w.output.text(), "No app was running.\n" + machine) << system;
  }
}

TEST_F(AppCommandsTest, StopAllWithoutRuntime) {
  world.runner.reply_error(kListing, RunError::program_not_found());
  world.runner.reply_error("docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}", RunError::program_not_found());
  mark("probe");
  // Without a runtime "stop --all" succeeds, since no app can be running, whereas "stop" with the
  // name of an app fails in the same situation. The marker is deleted in both cases.
  ASSERT_TRUE(run({"stop", "--all"}));
  EXPECT_EQ(world.output.text(), "No container runtime answers, so no app is running.\n");
  EXPECT_FALSE(marked("probe"));
}

TEST_F(AppCommandsTest, RemoveOneKeepsVolumesAndSettings) {
  mark("probe");
  listing("vantro-probe\trunning\t\nvantro-probe-db\trunning\t\n");
  // "-f" removes a container even while it runs, and "-v" takes only the unnamed volumes along
  // with it. The named data volumes stay, as the message promises.
  world.runner.reply("podman rm -f -v vantro-probe", "");
  world.runner.reply("podman rm -f -v vantro-probe-db", "");
  ASSERT_TRUE(run({"remove", "probe"}));
  EXPECT_EQ(world.output.text(), "Probe is removed. Its data volumes and settings are kept.\n");
  EXPECT_FALSE(marked("probe"));
}

// Podman refuses to remove a container that is between two restarts of its restart policy;
// its restarts are ended and the removal tried again after a wait.
TEST_F(AppCommandsTest, RemoveEndsRestartsAndRetriesARefusedRemoval) {
  using std::chrono::milliseconds;
  listing("vantro-probe\texited\t\n");
  // The count reads 7 each time, so no restart comes between two looks and the single scripted
  // stop is enough.
  world.runner.always("podman inspect --format {{.RestartCount}} vantro-probe", ok_reply("7\n"));
  world.runner.reply("podman stop vantro-probe", "");
  world.runner.reply("podman rm -f -v vantro-probe", "", 2, "Error: container state improper\n");
  world.runner.reply("podman rm -f -v vantro-probe", "", 2, "Error: container state improper\n");
  world.runner.reply("podman rm -f -v vantro-probe", "");
  ASSERT_TRUE(run({"remove", "probe"}));
  // One stop, two refused removals and a third that succeeds, with three waits in all: half a
  // second once and a full second twice.
  EXPECT_EQ(world.sleeps, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(1000)}));

  listing("vantro-probe\texited\t\n");
  world.runner.always("podman stop", ok_reply());
  // A reply is made of an error in starting the program, the captured output with its exit code,
  // and the exit code of an attached run. Here Podman starts and refuses with exit code 2 each
  // time, so the retries have to come to an end.
  world.runner.always("podman rm -f -v vantro-probe", {std::nullopt, {"", "Error: container state improper\n", 2}, {}});
  const Outcome refused = run({"remove", "probe"});
  ASSERT_FALSE(refused);
  // Once the attempts are used up, the failure quotes the command and what Podman wrote to its
  // error output.
  EXPECT_EQ(refused.message(), "\"podman rm -f -v vantro-probe\" failed.\n    It said: Error: container state improper");
}

TEST_F(AppCommandsTest, RemoveEverythingWithoutYesOnlySays) {
  listing("vantro-probe\texited\t\nvantro-other\texited\t\nforeign\trunning\t\n");
  // The exit code is the answer: 0 for a volume that exists, 1 for one that does not. Two of the
  // three volumes exist, and of the three listed containers "foreign" is not counted, which gives
  // the "2 containers and 2 data volumes" below.
  world.runner.reply("podman volume exists vantro-probe-data", "");
  world.runner.reply("podman volume exists vantro-probe-db-data", "", 1);
  world.runner.reply("podman volume exists vantro-other-data", "");
  ASSERT_TRUE(run({"remove", "--everything"}));
  EXPECT_EQ(world.output.text(),
            "This removes for good: 2 containers and 2 data volumes with everything saved in the apps.\n"
            "Back up what you want to keep first: velmo backup <app>\n"
            "To go ahead: velmo remove --everything --yes\n");
  EXPECT_TRUE(std::filesystem::exists(home.path()));
}

TEST_F(AppCommandsTest, RemoveEverythingWithDockerFindsVolumesByInspect) {
  world.runner.reply_error(kListing, RunError::program_not_found());
  world.runner.reply("docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}", "vantro-other\texited\t\n");
  // A missing volume is told by the exit code 1, whether Docker prints an empty list "[]" or
  // nothing at all. Only vantro-other-data, with exit code 0, may be removed later.
  world.runner.reply("docker volume inspect vantro-probe-data", "[]", 1);
  world.runner.reply("docker volume inspect vantro-probe-db-data", "", 1);
  world.runner.reply("docker volume inspect vantro-other-data", "[{}]");
  world.runner.reply("docker rm -f -v vantro-other", "");
  world.runner.reply("docker volume rm -f vantro-other-data", "");
  world.runner.always("docker rmi", ok_reply());
  world.runner.always("docker network rm", ok_reply());
  ASSERT_TRUE(run({"remove", "--everything", "--yes"}));
  std::vector<std::string> removed;
  for (const std::string& line : world.runner.command_lines()) {
    // Only the volume removals are compared; the order and number of the image and network
    // commands are left open.
    if (line.starts_with("docker volume rm")) removed.push_back(line);
  }
  EXPECT_EQ(removed, (std::vector<std::string>{"docker volume rm -f vantro-other-data"}));
}

TEST_F(AppCommandsTest, RemoveEverythingWithYes) {
  TempFolder user;
  // The data folder is a ".vantro" inside another folder, and it is deleted as a whole. The next
  // test uses a folder that the command reports as named with VELMO_HOME, and that one stays.
  const std::filesystem::path data = user.path() / ".vantro";
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\n");
  std::error_code linked;
  // The link leads from inside the data folder back to the folder around it. A removal that went
  // through it would reach keep.txt, which is why that file is checked at the end.
  std::filesystem::create_directory_symlink(user.path(), data / "outside", linked);  // never followed
  ASSERT_FALSE(linked && !testing::under_wine()) << linked.message();  // wine's libstdc++ makes no links
  user.write("keep.txt", "mine");
  CoreContext ctx = world.context(data);
  ctx.catalogue = context.catalogue;
  world.runner.reply(kListing, "vantro-probe\texited\t\n");
  world.runner.reply("podman volume exists vantro-probe-data", "");
  // The queued reply for vantro-probe-data comes first; for the other volumes the check itself
  // fails. Such a volume is passed over, and the command still succeeds.
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.reply("podman rm -f -v vantro-probe", "");
  world.runner.reply("podman volume rm -f vantro-probe-data", "");
  world.runner.always("podman rmi", ok_reply());
  world.runner.always("podman network rm", ok_reply());
  const Outcome removed = dispatch_command(ctx, {"remove", "--everything", "--yes"});
  ASSERT_TRUE(removed) << removed.message();
  EXPECT_EQ(world.output.text(),
            "Every app and its data are removed. Uninstall the Velmo, and Podman if nothing else needs it, the way "
            "you installed them.\n");
  EXPECT_FALSE(std::filesystem::exists(data));
  EXPECT_TRUE(std::filesystem::exists(user.path() / "keep.txt"));
}

TEST_F(AppCommandsTest, RemoveEverythingKeepsAFolderNamedByVelmoHome) {
  mark("probe");
  // Nothing is installed, so what is tested is the treatment of the folder alone.
  listing("");
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman rmi", ok_reply());
  world.runner.always("podman network rm", ok_reply());
  ASSERT_TRUE(run({"remove", "--everything", "--yes"}));
  EXPECT_EQ(world.output.lines().front(),
            "The data folder " + home.path().string() + " was named with VELMO_HOME, so it is left for you to delete.");
  EXPECT_TRUE(std::filesystem::exists(home.path()));
  EXPECT_FALSE(marked("probe"));  // the folder stays, but nothing is brought back
}

// Another Velmo that starts the app between this one's listing and its taking the lock,
// and is done before this one asks for it.
void start_elsewhere(const std::filesystem::path& home, const Recipe& recipe) {
  FakeWorld other;
  CoreContext context = other.context(home);
  Result<AppLock> lock = lock_app(context, recipe);
  ASSERT_TRUE(lock) << lock.message();
}

TEST_F(AppCommandsTest, StopAndRemoveGoByTheContainersAsTheyAreOnceTheLockIsHeld) {
  struct Case {
    Words words;
    std::string before;  // the listing made before the lock
    std::vector<std::string> changes;
    std::string said;
  };
  // In both cases the first listing shows one container that is not running, and the second shows
  // both running. Going by the first, stop would find nothing to stop and remove would miss the
  // helper, so the expected commands can only come from the second.
  const std::vector<Case> cases = {
      {{"stop", "probe"}, "vantro-probe\tcreated\t\n", {"podman stop vantro-probe", "podman stop vantro-probe-db"},
       "Probe is stopped.\n"},
      {{"remove", "probe"}, "vantro-probe\texited\t\n", {"podman rm -f -v vantro-probe", "podman rm -f -v vantro-probe-db"},
       "Probe is removed. Its data volumes and settings are kept.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    FakeWorld fresh;
    CoreContext ctx = fresh.context(home.path());
    ctx.catalogue = context.catalogue;
    fresh.runner.reply(kListing, c.before);
    fresh.runner.reply(kListing, "vantro-probe\trunning\t\nvantro-probe-db\trunning\t\n");
    for (const std::string& change : c.changes) fresh.runner.reply(change, "");
    bool started = false;
    // Acts on the first call only, and only if that call is the listing: started is set after any
    // call. start_elsewhere has a runner of its own, so it does not lead back into this function.
    fresh.runner.on_call = [&](const testing::RunnerCall& call) {
      if (!started && call.command_line() == kListing) start_elsewhere(home.path(), ctx.catalogue.recipes.front());
      started = true;
    };
    ASSERT_TRUE(dispatch_command(ctx, c.words));
    std::vector<std::string> changes;
    for (const std::string& line : fresh.runner.command_lines()) {
      // Listings are left out, so the comparison covers just the commands that change something.
      if (line != kListing) changes.push_back(line);
    }
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(fresh.output.text(), c.said);
  }
}

TEST_F(AppCommandsTest, RemoveEverythingWaitsForAStartOfAnAppAndRemovesWhatItMade) {
  FakeWorld starter;
  CoreContext elsewhere = starter.context(home.path());
  // Holds the lock as the other Velmo would. It is an optional so that on_sleep can let go of the
  // lock in the middle of the command; the Result in the block below gives its lock away and ends
  // with the block.
  std::optional<AppLock> starting;
  {
    Result<AppLock> lock = lock_app(elsewhere, context.catalogue.recipes.front());
    ASSERT_TRUE(lock) << lock.message();
    starting.emplace(std::move(lock).value());
  }
  // The state before the wait: Probe has no container yet, and one data volume exists. Both facts
  // are out of date by the time the lock is free.
  listing("vantro-other\texited\t\n");
  world.runner.reply("podman volume exists vantro-other-data", "");
  world.on_sleep = [&] {
    // Nothing changes until two sleeps are on record, so the command has to go on waiting and not
    // give up after the first try.
    if (world.sleeps.size() < 2) return;
    // The start ends: its containers and data are there, and it lets go.
    listing("vantro-probe\trunning\t\nvantro-other\texited\t\n");
    world.runner.reply("podman volume exists vantro-probe-data", "");
    // Queued a second time because the reply given before the wait is used up: the volumes are
    // looked up anew once the lock is held.
    world.runner.reply("podman volume exists vantro-other-data", "");
    starting.reset();
  };
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman rm -f -v", ok_reply());
  world.runner.always("podman volume rm -f", ok_reply());
  world.runner.always("podman rmi", ok_reply());
  world.runner.always("podman network rm", ok_reply());
  ASSERT_TRUE(run({"remove", "--everything", "--yes"}));
  EXPECT_EQ(world.output.lines().front(), "Probe is being changed by another Velmo; waiting ...");
  std::vector<std::string> removed;
  for (const std::string& line : world.runner.command_lines()) {
    if (line.starts_with("podman rm ") || line.starts_with("podman volume rm ")) removed.push_back(line);
  }
  // Probe's container and volume are in the list although the first listing had neither. All
  // containers go before the first volume.
  EXPECT_EQ(removed, (std::vector<std::string>{"podman rm -f -v vantro-probe", "podman rm -f -v vantro-other",
                                               "podman volume rm -f vantro-probe-data",
                                               "podman volume rm -f vantro-other-data"}));
}

TEST_F(AppCommandsTest, LogsChoosesTheContainer) {
  struct Case {
    Words words;
    const char* message;  // nullptr: success
    const char* container;
  };
  const Case cases[] = {
      {{"logs", "probe"}, nullptr, "vantro-probe"},
      {{"logs", "probe", "db"}, nullptr, "vantro-probe-db"},
      {{"logs", "probe", "DB"}, "Probe has no helper \"DB\". It has: db.", nullptr},
      {{"logs", "other", "db"}, "Other has no helpers. Its logs: velmo logs other", nullptr},
  };
  for (const Case& c : cases) {
    FakeWorld w;
    CoreContext ctx = w.context(home.path());
    ctx.catalogue = context.catalogue;
    w.runner.reply(kListing, "vantro-probe\trunning\t\nvantro-probe-db\trunning\t\n");
    // Scripted only for the cases that succeed; a wrong helper name is to be refused without
    // asking for any logs.
    if (c.container) w.runner.reply_attached(std::string("podman logs --tail 200 ") + c.container, 0);
    const Outcome outcome = dispatch_command(ctx, c.words);
    if (c.message) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.message(), c.message);
    } else {
      ASSERT_TRUE(outcome) << outcome.message();
    }
  }
  world.runner.reply(kListing, "vantro-probe\trunning\t\n");
  world.runner.reply_attached("podman logs --tail 200 vantro-probe", 0);
  ASSERT_TRUE(run({"logs", "probe"}));
  // The log text itself is not in this output, because an attached run writes past it. The leading
  // line feed sets the hint off from the logs. The hint appears when no helper was named.
  EXPECT_EQ(world.output.text(), "\nThese are the logs of Probe itself. Its helpers: velmo logs probe <db>\n");
  world.runner.reply(kListing, "vantro-probe\trunning\t\n");
  // No exit code at all, as for a run that did not end by itself, counts as a failure to read the
  // logs.
  world.runner.reply_attached("podman logs --tail 200 vantro-probe", std::nullopt);
  EXPECT_EQ(run({"logs", "probe"}).message(), "The logs of Probe could not be read.");
}

TEST_F(AppCommandsTest, ResumeWithoutMarkersAsksNothing) {
  ASSERT_TRUE(run({"resume"}));
  EXPECT_EQ(world.output.text(), "No app was left running, so there is nothing to bring back.\n");
  // Markers are looked for before any runtime is, so a resume with nothing to do starts no
  // program.
  EXPECT_TRUE(world.runner.calls().empty());
}

TEST_F(AppCommandsTest, ResumeGoesOnPastAFailureAndNamesIt) {
  home.write("networks/relay.cfg", "x");
  mark("probe");
  mark("other");
  listing("");
  listing("");  // read again after Probe's attempt
  // Network and images are reported as present, so nothing has to be created or fetched before the
  // containers.
  world.runner.always("podman network inspect", ok_reply());
  world.runner.always("podman image exists", ok_reply());
  // Probe's helper is created first and fails; Other comes up.
  world.runner.always("podman run -d --name vantro-probe-db", {std::nullopt, {}, 125});
  world.runner.always("podman run -d --name vantro-other", {std::nullopt, {}, 0});
  world.probe_answers = {ProbeAnswer{true, 200}};
  const Outcome outcome = run({"resume"});
  ASSERT_FALSE(outcome);
  // The result names only the app that failed; that Other came up is told in the output.
  EXPECT_EQ(outcome.message(), "Not brought back: Probe.");
  EXPECT_EQ(world.output.lines()[1],
            "Probe's helper \"db\" could not be started: \"podman run\" failed (exit code 125).");
  EXPECT_EQ(world.output.lines().back(), "Other is ready: http://127.0.0.1:34567/ui");
  EXPECT_TRUE(marked("probe"));  // markers stay for the next resume
  // The old "networks" entry goes on every resume, even on one that ends with a failure.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "networks"));
}

// On Windows the relay processes of an old "networks" entry are ended through PowerShell,
// silently and whatever it answers, before the entry goes; elsewhere, or without the
// entry, PowerShell is never asked.
TEST_F(AppCommandsTest, ResumeEndsTheRelayOnWindowsBeforeDroppingItsNetworks) {
  // The whole text is spelled out because the fake runner matches it literally. A process must
  // have both the program name and the relay in its command line to be ended. The bare
  // "$_.CommandLine" between them guards the call of Contains, since Windows reports no command
  // line for some processes.
  const std::string script =
      "Get-CimInstance Win32_Process | Where-Object { $_.Name -eq 'easytier-core.exe' -and $_.CommandLine -and "
      "$_.CommandLine.Contains('https://velmo.example/relay') } | ForEach-Object { Stop-Process -Id $_.ProcessId "
      "-Force }";
  struct Case {
    std::string system;
    bool networks;
    std::optional<std::int32_t> powershell_exit;  // what PowerShell answers, when it is asked
  } cases[] = {{"windows", true, 0}, {"windows", true, 1}, {"windows", false, std::nullopt},
               {"linux", true, std::nullopt}, {"macos", true, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system + (c.networks ? " with networks" : " without networks"));
    TempFolder data;
    FakeWorld fresh;
    CoreContext on_system = fresh.context(data.path(), c.system);
    on_system.catalogue = context.catalogue;
    if (c.networks) data.write("networks/relay.cfg", "x");
    const bool asked = c.system == "windows" && c.networks;
    if (asked) fresh.runner.reply_attached("powershell -NoProfile -NonInteractive -Command " + script, c.powershell_exit);
    ASSERT_TRUE(dispatch_command(on_system, {"resume"}));
    EXPECT_EQ(fresh.output.text(), "No app was left running, so there is nothing to bring back.\n");
    EXPECT_FALSE(std::filesystem::exists(data.path() / "networks"));
    const std::vector<RunnerCall> calls = fresh.runner.calls();
    // With no marker there is nothing else to run, so a call that is made can only be the one to
    // PowerShell.
    ASSERT_EQ(calls.size(), asked ? 1u : 0u);
    if (asked) {
      // The script is a single argument, not split at its spaces, which is why the arguments are
      // compared one by one here and not only as a joined line.
      EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", script}));
      EXPECT_TRUE(calls[0].attached);
      EXPECT_EQ(calls[0].mode, OutputMode::Silent);
      EXPECT_TRUE(calls[0].environment.empty());
    }
  }
}

// Open WebUI brings Ollama up first; when Ollama's own turn comes, it is ready already and
// is neither made a second time nor reported as not brought back.
TEST_F(AppCommandsTest, ResumeLeavesAnAppThatAnEarlierOneBroughtUp) {
  Recipe chat = testing::probe_recipe();
  chat.id = "chat";
  chat.name = "Chat";
  chat.container = "vantro-chat";
  chat.mounts = {Mount{"vantro-chat-data", "/data"}};
  // Chat stands first in the catalogue and needs Ollama, so Ollama is brought up during Chat's
  // turn and before its own.
  chat.uses = {"ollama"};
  Recipe ollama = testing::probe_recipe();
  ollama.id = "ollama";
  ollama.name = "Ollama";
  ollama.container = "vantro-ollama";
  context.catalogue.recipes = {chat, ollama};
  mark("chat");
  mark("ollama");
  listing("");
  // Read again after Chat's turn. It shows Ollama running, and this is how resume learns that
  // Ollama's own turn has nothing left to do.
  listing("vantro-ollama\trunning\t\nvantro-chat\trunning\t\n");
  world.runner.always("podman network inspect", ok_reply());
  world.runner.always("podman image exists", ok_reply());
  // The text ends at "vantro-", so this one reply serves the containers of both apps.
  world.runner.always("podman run -d --name vantro-", {std::nullopt, {}, 0});
  world.probe_answers = {ProbeAnswer{true, 200}};
  ASSERT_TRUE(run({"resume"}));
  EXPECT_EQ(world.output.lines(), (std::vector<std::string>{
                                      "Chat uses Ollama. Starting Ollama first ...",
                                      "Installing Ollama with Podman ...",
                                      "Waiting for Ollama to answer on port 34567 ...",
                                      "Ollama is ready: http://127.0.0.1:34567/ui",
                                      "Installing Chat with Podman ...",
                                      "Waiting for Chat to answer on port 34567 ...",
                                      "Chat is ready: http://127.0.0.1:34567/ui",
                                  }));
  int made = 0;
  for (const std::string& line : world.runner.command_lines()) {
    // The space after the name keeps longer names that begin with it from being counted. Adding
    // the bool counts 1 for each match.
    made += line.starts_with("podman run -d --name vantro-ollama ");
  }
  EXPECT_EQ(made, 1);
}

// Whatever stops the command, the user said stop or remove: resume must not bring the app back.
TEST_F(AppCommandsTest, StopWithoutARuntimeAndRemoveOfAnAppWithoutContainersDeleteTheMarker) {
  mark("probe");
  world.runner.reply_error(kListing, RunError::program_not_found());
  world.runner.reply_error("docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}", RunError::program_not_found());
  // The command fails because neither Podman nor Docker is found, but the marker is gone all the
  // same.
  EXPECT_FALSE(run({"stop", "probe"}));
  EXPECT_FALSE(marked("probe"));

  mark("probe");
  listing("");
  EXPECT_EQ(run({"remove", "probe"}).message(), "Probe is not installed.");
  EXPECT_FALSE(marked("probe"));
}

TEST_F(AppCommandsTest, ModelNameRuleAndResults) {
  Recipe ollama = testing::probe_recipe();
  ollama.id = "ollama";
  ollama.name = "Ollama";
  ollama.container = "vantro-ollama";
  context.catalogue.recipes = {ollama};
  const std::string refused = "is not the name of a model. Names look like llama3.2:3b.";
  // A space, an "@", a letter outside ASCII, the empty name, and 101 characters, one more than the
  // longest name allowed. The 100 characters of hundred further down are the other side of that
  // limit.
  for (const std::string& name : {std::string("a b"), std::string("x@y"), std::string("\u00e9"), std::string(""),
                                 std::string(101, 'a')}) {
    EXPECT_EQ(run({"model", name}).message(), "\"" + name + "\" " + refused);
  }
  // Ollama would take it for one of its options and pull nothing.
  EXPECT_EQ(run({"model", "--insecure"}).message(),
            "\"--insecure\" is not the name of a model: a name never begins with \"-\". Names look like "
            "llama3.2:3b.");
  // All the names above were refused before any program was started.
  EXPECT_TRUE(world.runner.calls().empty());
  struct Case {
    Words words;
    std::optional<std::int32_t> exit_code;
    const char* result;  // message, or the last line on success
  };
  const std::string hundred(100, 'm');
  const Case cases[] = {
      {{"model"}, 0, "The model llama3.2:3b is ready. In Open WebUI, choose it at the top of a new chat."},
      {{"model", "library/qwen2.5:0.5b"}, 0,
       "The model library/qwen2.5:0.5b is ready. In Open WebUI, choose it at the top of a new chat."},
      {{"model", hundred}, 0, nullptr},
      {{"model", "nope"}, 1,
       "Ollama could not fetch nope (exit code 1). Check the name and the connection. See: velmo logs ollama"},
      {{"model", "nope"}, std::nullopt, "Fetching nope was stopped."},
  };
  for (const Case& c : cases) {
    FakeWorld w;
    CoreContext ctx = w.context(home.path());
    ctx.catalogue = context.catalogue;
    // Ollama runs and answers its first probe, so the command goes straight to the fetch.
    w.runner.reply(kListing, "vantro-ollama\trunning\t\n");
    w.probe_answers = {ProbeAnswer{true, 200}};
    const std::string name = c.words.size() > 1 ? c.words[1] : "llama3.2:3b";
    w.runner.reply_attached("podman exec vantro-ollama ollama pull " + name, c.exit_code);
    const Outcome outcome = dispatch_command(ctx, c.words);
    // An empty exit code is not equal to 0, so the interrupted fetch is checked in the failure
    // branch.
    if (c.exit_code == 0) {
      ASSERT_TRUE(outcome) << outcome.message();
      if (c.result) {
        EXPECT_EQ(w.output.lines().back(), c.result);
      }
      // The size is told only for the default model; for a name the user typed, the line gives no
      // size.
      EXPECT_EQ(w.output.lines().front(), c.words.size() > 1 ? "Fetching the model " + name + " into Ollama ..."
                                                             : "Fetching the model llama3.2:3b into Ollama, about 2 "
                                                               "GB the first time ...");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.message(), c.result);
    }
  }
}

TEST_F(AppCommandsTest, ModelStartsAStoppedOllamaBeforeFetching) {
  Recipe ollama = testing::probe_recipe();
  ollama.id = "ollama";
  ollama.name = "Ollama";
  ollama.container = "vantro-ollama";
  context.catalogue.recipes = {ollama};
  listing("vantro-ollama\texited\t\n");
  // Made from another recipe, it is updated first (without data, so without a copy).
  world.runner.always("podman volume exists", {std::nullopt, CapturedOutput{"", "", 1}, std::nullopt});
  // The inspection succeeds but prints nothing, so the container cannot be matched to the current
  // recipe and is updated instead of merely started.
  world.runner.always("podman inspect", ok_reply());
  world.runner.always("podman stop vantro-ollama", ok_reply());
  // The old container is moved aside under another name, because the new one needs the name
  // vantro-ollama.
  world.runner.always("podman rename vantro-ollama vantro-ollama.previous", ok_reply());
  world.runner.always("podman image exists", ok_reply());
  world.runner.always("podman run -d --name vantro-ollama", {std::nullopt, {}, 0});
  // The first probe finds nobody answering, the second does, so the command has to wait before it
  // may fetch.
  world.probe_answers = {ProbeAnswer{false, 0}, ProbeAnswer{true, 200}};
  world.runner.reply_attached("podman exec vantro-ollama ollama pull llama3.2:3b", 0);
  ASSERT_TRUE(run({"model"}));
  const std::vector<std::string> lines = world.output.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Updating Ollama to the current recipe and settings. Its data is kept.");
  EXPECT_EQ(lines[2], "Ollama is ready: http://127.0.0.1:34567/ui");
  EXPECT_EQ(lines[4], "Fetching the model llama3.2:3b into Ollama, about 2 GB the first time ...");
  // The fetch is the last command: it runs inside the container and needs an Ollama that is
  // already up.
  EXPECT_EQ(world.runner.command_lines().back(), "podman exec vantro-ollama ollama pull llama3.2:3b");
}

}  // namespace
}  // namespace velmo
