#include "containers/app_lock.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

const std::string kListing = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";

class AppLockTest : public ::testing::Test {
 protected:
  testing::TempFolder home;
  testing::FakeWorld world;
  CoreContext context = world.context(home.path());
  Recipe recipe = testing::probe_recipe();
  Runtime runtime{"podman", "Podman", {}};
};

TEST_F(AppLockTest, AFreeLockIsTakenAtOnceWithoutAWord) {
  Result<AppLock> lock = lock_app(context, recipe, &runtime);
  ASSERT_TRUE(lock) << lock.message();
  EXPECT_FALSE(lock->waited);
  EXPECT_TRUE(world.output.text().empty());
  EXPECT_TRUE(world.runner.calls().empty());
  EXPECT_EQ(try_lock_file(home.path() / "apps/probe/lock").status, LockAttempt::Status::Busy);
}

TEST_F(AppLockTest, WaitsForTheOtherHolderSayingSoOnceThenLooksAtTheContainersAgain) {
  std::filesystem::create_directories(home.path() / "apps/probe");
  LockAttempt other = try_lock_file(home.path() / "apps/probe/lock");
  ASSERT_EQ(other.status, LockAttempt::Status::Taken);
  context.sleeper = [&](std::chrono::milliseconds duration, std::stop_token) {
    world.sleeps.push_back(duration);
    if (world.sleeps.size() == 3) other.lock.release();
  };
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
  home.write("apps/probe/target", "");
  std::filesystem::create_symlink(home.path() / "apps/probe/target", home.path() / "apps/probe/lock");
  Result<AppLock> lock = lock_app(context, recipe);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.message(), "The lock file " + (home.path() / "apps/probe/lock").string() +
                                " could not be opened: Too many levels of symbolic links");
}

}  // namespace
}  // namespace velmo
