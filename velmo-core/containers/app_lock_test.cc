/*
 * Runs the per-app lock against lock files in a temporary data folder, while sleeping, output and
 * commands go through a fake world. The other Velmo is played inside this process: by a bare
 * FileLock from try_lock_file, by a second context that locks and lets go, or by text put into the
 * lock file as a dead holder would have left it. Every test then calls lock_app and checks its
 * result, and where it matters also the file's text, the folder's names or the number of listings
 * run.
 */
#include "containers/app_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "support/fakes.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

// Replies are registered with the fake runner under this exact command text, so a change to how
// the listing is built has to be made here too. Tabs part name, state and labels, which is why the
// outputs below end in a tab with nothing after it.
const std::string kListing = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";

class AppLockTest : public ::testing::Test {
 protected:
  testing::TempFolder home;
  testing::FakeWorld world;
  // Built from world and home, so both must stay declared above it: members are initialized in
  // declaration order.
  CoreContext context = world.context(home.path());
  Recipe recipe = testing::probe_recipe();
  Runtime runtime{"podman", "Podman", {}};
};

// No folder exists yet, so the lock file is new and its text empty; changed_since() takes that as
// never held, and no listing is run.
TEST_F(AppLockTest, AFreeLockIsTakenAtOnceWithoutAWord) {
  Result<AppLock> lock = lock_app(context, recipe, &runtime);
  ASSERT_TRUE(lock) << lock.message();
  EXPECT_FALSE(lock->waited);
  EXPECT_TRUE(world.output.text().empty());
  EXPECT_TRUE(world.runner.calls().empty());
  // A second attempt is refused even within one process, which is what lets the other tests play
  // two Velmos without starting one.
  EXPECT_EQ(try_lock_file(home.path() / "apps/probe/lock").status, LockAttempt::Status::Busy);
}

TEST_F(AppLockTest, WaitsForTheOtherHolderSayingSoOnceThenLooksAtTheContainersAgain) {
  std::filesystem::create_directories(home.path() / "apps/probe");
  // Taken without lock_app, which would have made the folder, hence the line above.
  LockAttempt other = try_lock_file(home.path() / "apps/probe/lock");
  ASSERT_EQ(other.status, LockAttempt::Status::Taken);
  // Attempts one to three find the lock busy and each is followed by a sleep; the third sleep
  // frees it and the fourth attempt takes it. That gives exactly three sleeps of 100 ms, and one
  // line of output because only the first round writes it.
  context.sleeper = [&](std::chrono::milliseconds duration, std::stop_token) {
    world.sleeps.push_back(duration);
    if (world.sleeps.size() == 3) other.lock.release();
  };
  // The other holder is no AppLock and leaves no release time, so it is having waited, not
  // changed_since(), that brings about this listing. The table starts empty, so the entry looked
  // up at the end can come only from here.
  world.runner.reply(kListing, "vantro-probe\trunning\t\n");
  Result<AppLock> lock = lock_app(context, recipe, &runtime);
  ASSERT_TRUE(lock) << lock.message();
  EXPECT_TRUE(lock->waited);
  EXPECT_EQ(world.output.text(), "Probe is being changed by another Velmo; waiting ...\n");
  EXPECT_EQ(world.sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(100)));
  EXPECT_EQ(runtime.containers.at("vantro-probe").state, "running");
}

TEST_F(AppLockTest, ALockFileThatCannotBeUsedIsAFailure) {
#ifdef _WIN32
  // No links there (libstdc++ makes none): a folder in the lock file's place.
  std::filesystem::create_directories(home.path() / "apps/probe/lock");
  Result<AppLock> in_the_way = lock_app(context, recipe);
  ASSERT_FALSE(in_the_way);
  const std::string lock_file = (home.path() / "apps" / "probe" / "lock").string();
  EXPECT_TRUE(in_the_way.message().starts_with("The lock file " + lock_file + " could not be opened: "))
      << in_the_way.message();
  return;
#endif
  // The link's target exists, so the refusal is owed to the link itself and not to a missing file
  // behind it.
  home.write("apps/probe/target", "");
  std::filesystem::create_symlink(home.path() / "apps/probe/target", home.path() / "apps/probe/lock");
  Result<AppLock> lock = lock_app(context, recipe);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.message(), "The lock file " + (home.path() / "apps/probe/lock").string() +
                                " could not be opened: Too many levels of symbolic links");
}

TEST_F(AppLockTest, AFolderThatCannotBeMadeIsNamedWithTheApp) {
  // A plain file stands where a parent folder is needed, so making the folders fails with a bare
  // system error. Such an error names no path, and lock_app adds the app and the folder itself.
  home.write("file", "");
  context.data_folder = home.path() / "file" / "data";
  Result<AppLock> lock = lock_app(context, recipe);
  ASSERT_FALSE(lock);
  const std::string folder = (home.path() / "file" / "data" / "apps" / "probe").string();
  EXPECT_TRUE(lock.message().starts_with("Probe's folder " + folder + " could not be made, so nothing was done: "))
      << lock.message();
  // The prefix check alone would also pass with nothing after the colon; this one demands a
  // reason.
  EXPECT_GT(lock.message().size(), ("Probe's folder " + folder + " could not be made, so nothing was done: ").size());
}

// Another Velmo, of its own context, that takes the app's lock and lets go again.
void lock_and_let_go(const std::filesystem::path& home, const Recipe& recipe) {
  // A world of its own keeps this holder's calls out of the counts taken by the test. No runtime
  // is passed, so it lists nothing, and the release time is written when lock goes out of scope at
  // the end.
  testing::FakeWorld other;
  CoreContext context = other.context(home);
  Result<AppLock> lock = lock_app(context, recipe);
  ASSERT_TRUE(lock) << lock.message();
}

// Must match what AppLock::release() writes: nanoseconds since the steady clock's epoch, so 5
// microseconds becomes "released 5000" and a newline.
std::string released_text(std::chrono::steady_clock::time_point at) {
  return "released " +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count()) + "\n";
}

// The listing a decision under the lock goes by: made under it whenever another Velmo may
// have changed the containers since the given one began, and only then.
TEST_F(AppLockTest, TheTableIsListedAgainUnderTheLockWhenAnotherVelmoMayHaveChangedItSince) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::function<void()> before;  // what happened around the listing
    bool listed_again;
  };
  // The first case leaves no lock file, so the answer is settled before listed_at is compared at
  // all.
  const std::vector<Case> cases = {
      {"never held", [] {}, false},
      {"let go before the listing began",
       [this] {
         lock_and_let_go(home.path(), recipe);
         runtime.listed_at = Clock::now();
       },
       false},
      {"let go after the listing began",
       [this] {
         runtime.listed_at = Clock::now();
         lock_and_let_go(home.path(), recipe);
       },
       true},
      {"its holder died holding it",
       [this] {
         // The mark alone decides: listed_at is later than this write, yet the table is not
         // trusted because a dead holder left no time to compare with.
         home.write("apps/probe/lock", "held\n");
         runtime.listed_at = Clock::now();
       },
       true},
      {"a text that is no release time",
       [this] {
         // The prefix fits but "soon" does not parse as a number, and an unreadable time counts as
         // a change.
         home.write("apps/probe/lock", "released soon\n");
         runtime.listed_at = Clock::now();
       },
       true},
      {"let go at the very time the listing began",
       [this] {
         // The boundary of the >= in changed_since(): with equal times the order cannot be told,
         // so the listing is made again.
         runtime.listed_at = Clock::now();
         home.write("apps/probe/lock", released_text(runtime.listed_at));
       },
       true},
  };
  testing::FakeRunner::Reply under_the_lock;
  under_the_lock.output = CapturedOutput{"vantro-probe\trunning\t\n", "", 0};
  world.runner.always(kListing, under_the_lock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the lock file of the case before, whose text would otherwise decide this one.
    std::filesystem::remove_all(home.path() / "apps");
    // The old table says "exited" and the fake listing "running", so the state seen afterwards
    // tells which of the two is in use.
    runtime = Runtime{"podman", "Podman", {{"vantro-probe", {"exited", ""}}}};
    c.before();
    // The runner's calls add up over the cases, so only the difference belongs to this one.
    const std::size_t calls_before = world.runner.calls().size();
    Result<AppLock> lock = lock_app(context, recipe, &runtime);
    ASSERT_TRUE(lock) << lock.message();
    EXPECT_EQ(lock->listed_again, c.listed_again);
    EXPECT_EQ(world.runner.calls().size() - calls_before, c.listed_again ? 1u : 0u);
    EXPECT_EQ(runtime.containers.at("vantro-probe").state, c.listed_again ? "running" : "exited");
    const std::filesystem::path lock_file = home.path() / "apps/probe/lock";
    EXPECT_EQ(testing::read_text(lock_file), "held\n");
    lock->release();
    EXPECT_TRUE(testing::read_text(lock_file).starts_with("released "));
  }
}

// Folder iteration has no specified order; a set makes the names comparable.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A Velmo killed while it held the lock leaves its temporaries; the next holder removes
// them, and none of a holder that still has the lock.
TEST_F(AppLockTest, TheNextHolderRemovesWhatAVelmoThatDiedHoldingTheLockLeft) {
  home.write("apps/probe/.env", "VANTRO_PORT=34567\n");
  // This and the next two lines leave one of each kind that remove_app_leftovers() looks for. The
  // run folder has a file in it, so removing it must take its contents along.
  home.write("apps/probe/.env.next.Kq3xZ0", "VANTRO_PORT=34567\nTOKEN=half");
  home.write("apps/probe/.run-a8Bc2D/env", "TOKEN=secret\n");
  home.write("apps/probe/running.Zx81aB", "");  // the marker's, written under the lock too
  LockAttempt other = try_lock_file(home.path() / "apps/probe/lock");
  ASSERT_EQ(other.status, LockAttempt::Status::Taken);
  // Read after the lock file was made, so "lock" is among the names.
  const std::set<std::string> all = names_in(home.path() / "apps/probe");
  std::stop_source stop;
  context.stop = stop.get_token();
  // The stop comes during the first wait, so lock_app fails before it reaches the clean-up, and
  // the folder must be just as it was.
  context.sleeper = [&](std::chrono::milliseconds, std::stop_token) { stop.request_stop(); };
  ASSERT_FALSE(lock_app(context, recipe));
  EXPECT_EQ(names_in(home.path() / "apps/probe"), all) << "the holder's own temporaries stay";

  other.lock.release();
  context.stop = {};
  Result<AppLock> lock = lock_app(context, recipe);
  ASSERT_TRUE(lock) << lock.message();
  // The finished settings file stays although its name begins like the temporary's.
  EXPECT_EQ(names_in(home.path() / "apps/probe"), (std::set<std::string>{".env", "lock"}));
  EXPECT_EQ(testing::read_text(home.path() / "apps/probe/.env"), "VANTRO_PORT=34567\n");
}

}  // namespace
}  // namespace velmo
