/*
 * Drives the slow-step notice and the download silence through image_present and ensure_image,
 * with a scripted runner and a clock that advances by being read. No real time passes: a reply's
 * last number says how often the runner looks at the child, and step says how much time each look
 * costs. The expected output lines then show at which look a notice came and that it came once.
 */
#include "containers/long_waits.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "containers/image_download.h"
#include "support/fakes.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using testing::FakeRunner;
using testing::FakeWorld;
using testing::TempFolder;

// A context whose steady clock moves step on every look at it.
struct LongWaitsTest : ::testing::Test {
  // The order matters: context is built from world and home, and members are initialised in the
  // order of their declaration.
  TempFolder home;
  FakeWorld world;
  CoreContext context = world.context(home.path());
  std::chrono::seconds step{1};
  int ticks = 0;

  LongWaitsTest() {
    // The count is raised after use, so the first look gives 0 and the n-th gives (n - 1) steps.
    // Capturing this lets a test change step or ticks later and have the clock follow.
    context.steady_now = [this] { return std::chrono::steady_clock::time_point{} + step * ticks++; };
  }
};

// A bounded question is named once when it lasts past the patience, never when it does not.
TEST_F(LongWaitsTest, ASlowStepIsNamedOnce) {
  struct Case {
    int looks;
    std::vector<std::string> lines;
  };
  const std::string notice =
      "\"podman image exists registry.example/probe:1.0\" has not answered for 5 s; still waiting (at most 120 s).";
  // At 1 s per look, four looks reach 3 s and stay silent; the sixth is 5 s after the first and
  // just reaches the patience; forty would repeat the notice if it were not remembered.
  const std::vector<Case> cases = {{4, {}}, {6, {notice}}, {40, {notice}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.looks);
    FakeWorld fresh;
    CoreContext ctx = fresh.context(home.path());
    ctx.steady_now = context.steady_now;
    ticks = 0;
    fresh.runner.always("podman image exists", FakeRunner::Reply{std::nullopt, {"", "", 0}, std::nullopt, {}, c.looks});
    EXPECT_TRUE(image_present(ctx, Runtime{"podman", "Podman", {}}, "registry.example/probe:1.0"));
    EXPECT_EQ(fresh.output.lines(), c.lines);
  }
}

// The runtime's own pull that prints a line and then nothing: told once, then ended as failed.
TEST_F(LongWaitsTest, APullCommandWithoutNewsIsToldAndThenEnded) {
  // At 30 s per look, the third look after the last news sees 60 s of silence and writes the
  // notice, and the twenty-first sees 600 s and ends the pull. The 1000 looks scripted below are
  // far more than that, so the pull cannot end by itself first.
  step = std::chrono::seconds(30);
  // Exit code 1 means that the image is absent, which is what makes ensure_image go on to the
  // pull.
  world.runner.always("podman image exists", FakeRunner::Reply{std::nullopt, {"", "", 1}, std::nullopt, {}, 0});
  world.runner.always("podman info", FakeRunner::Reply{std::nullopt, {"false \n", "", 0}, std::nullopt, {}, 0});
  world.runner.always("podman pull", FakeRunner::Reply{std::nullopt,
                                                       {},
                                                       0,
                                                       {{OutputStream::Error, "Trying to pull registry.example/probe:1.0..."}},
                                                       1000});
  Result<std::string> image = ensure_image(context, Runtime{"podman", "Podman", {}}, testing::probe_recipe());
  ASSERT_FALSE(image);
  EXPECT_EQ(image.message(),
            "The image of Probe could not be downloaded: the registry stopped answering: no news for 10 minutes.");
  EXPECT_EQ(world.output.lines(),
            (std::vector<std::string>{"Trying to pull registry.example/probe:1.0...",
                                      "The download of registry.example/probe:1.0 has had no news from the registry "
                                      "for 60 s; still waiting. Ctrl-C stops it."}));
}

TEST(DurationText, SecondsThenWholeMinutes) {
  EXPECT_EQ(duration_text(std::chrono::seconds(60)), "60 s");
  EXPECT_EQ(duration_text(std::chrono::seconds(90)), "90 s");
  EXPECT_EQ(duration_text(std::chrono::minutes(10)), "10 minutes");
  EXPECT_EQ(duration_text(std::chrono::seconds(150)), "150 s");
}

}  // namespace
}  // namespace velmo
