/*
 * Checks how an app's state follows from a container table and, when its containers all run, from
 * one readiness probe. Tables are written out by hand and probes are answered by a fake world or
 * by a prober set in the test, so no container or port is needed. The first tests go through
 * app_state one app at a time, and a later one has app_states probe several apps on threads. The
 * last two cover the order of an app's containers and the words that count as stopped.
 */
#include "containers/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// Helpers get containers named after the app's, so "db" becomes "vantro-wiki-db"; the tables below
// must use those names. Port 35000 is what a probe gets when no settings file gives a usable one.
Recipe recipe_with_helpers(std::vector<std::string> services) {
  Recipe recipe;
  recipe.id = "wiki";
  recipe.name = "Wiki";
  recipe.container = "vantro-wiki";
  recipe.port = 35000;
  recipe.ready_path = "/health";
  for (const std::string& service : services) {
    Helper helper;
    helper.service = service;
    helper.container = "vantro-wiki-" + service;
    recipe.helpers.push_back(helper);
  }
  return recipe;
}

struct StateCase {
  const char* name;
  ContainerTable table;
  std::optional<ProbeAnswer> probe;  // nullopt: no probe may be made
  AppState::Kind kind;
  std::string shown;
};

// Each StateCase runs as a test of its own, with a fresh data folder and world.
class AppStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(AppStates, FromTableAndProbe) {
  const StateCase& c = GetParam();
  TempFolder data;
  FakeWorld world;
  // Scripted only where a probe is due; the other cases check below that none was made.
  if (c.probe) world.probe_answers.push_back(*c.probe);
  const CoreContext context = world.context(data.path());
  // Every case has both helpers, so a table without "vantro-wiki-cache" is an app with a helper
  // missing.
  const AppState state = app_state(context, recipe_with_helpers({"db", "cache"}), c.table);
  EXPECT_EQ(state.kind, c.kind);
  EXPECT_EQ(state.shown(), c.shown);
  if (c.probe) {
    ASSERT_EQ(world.probes.size(), 1u);
    // The data folder has no settings file, so the port is the recipe's own.
    EXPECT_EQ(world.probes[0], (std::pair<std::uint16_t, std::string>{35000, "/health"}));
  } else {
    EXPECT_TRUE(world.probes.empty());
  }
}

const ContainerEntry kRunning{"running", ""};
// Uses kRunning, which has to be defined before it: within one source file such constants are
// initialized in order.
const ContainerTable kAllRunning = {
    {"vantro-wiki", kRunning}, {"vantro-wiki-db", kRunning}, {"vantro-wiki-cache", kRunning}};

// The first five cases are settled by the table, the rest by the probe's answer. The app's own
// container is looked at before its helpers, so a paused one shows "paused" even though
// "vantro-wiki-cache" is missing too. The statuses 199, 200, 299 and 302 sit around the accepted
// range of 200 to 299. The lambda at the end makes the names into test names, for which GoogleTest
// allows no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppStates,
    ::testing::Values(
        StateCase{"NoContainer", {{"vantro-other", kRunning}}, std::nullopt, AppState::Kind::NotInstalled,
                  "not installed"},
        StateCase{"OwnExitedLooksAtNoHelper", {{"vantro-wiki", {"exited", ""}}}, std::nullopt,
                  AppState::Kind::ContainerState, "exited"},
        StateCase{"OwnPausedShowsTheWord", {{"vantro-wiki", {"paused", ""}}, {"vantro-wiki-db", kRunning}},
                  std::nullopt, AppState::Kind::ContainerState, "paused"},
        StateCase{"HelperMissing", {{"vantro-wiki", kRunning}, {"vantro-wiki-db", kRunning}}, std::nullopt,
                  AppState::Kind::PartlyRunning, "partly running"},
        StateCase{"HelperCreated",
                  {{"vantro-wiki", kRunning}, {"vantro-wiki-db", {"created", ""}}, {"vantro-wiki-cache", kRunning}},
                  std::nullopt, AppState::Kind::PartlyRunning, "partly running"},
        StateCase{"Answers204", kAllRunning, ProbeAnswer{true, 204}, AppState::Kind::Ready, "ready"},
        StateCase{"Answers200", kAllRunning, ProbeAnswer{true, 200}, AppState::Kind::Ready, "ready"},
        StateCase{"Answers299", kAllRunning, ProbeAnswer{true, 299}, AppState::Kind::Ready, "ready"},
        StateCase{"Answers302", kAllRunning, ProbeAnswer{true, 302}, AppState::Kind::Starting, "starting"},
        StateCase{"Answers199", kAllRunning, ProbeAnswer{true, 199}, AppState::Kind::Starting, "starting"},
        StateCase{"Refused", kAllRunning, ProbeAnswer{false, 0}, AppState::Kind::Starting, "starting"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(AppStatePort, ProbeGoesToTheSettingsFilePortWhenItIsUsable) {
  struct PortCase {
    std::string settings;
    std::uint16_t port;
  };
  // One usable port, then values that fall back to the recipe's 35000: zero, a word, nothing, a
  // key with a space before the equals sign, and 65536, one more than 16 bits hold.
  const std::vector<PortCase> cases = {
      {"VANTRO_PORT=8080\n", 8080}, {"VANTRO_PORT=0\n", 35000},  {"VANTRO_PORT=word\n", 35000},
      {"VANTRO_PORT=\n", 35000},    {"VANTRO_PORT =8080\n", 35000}, {"VANTRO_PORT=65536\n", 35000}};
  for (const PortCase& c : cases) {
    TempFolder data;
    data.write("apps/wiki/.env", c.settings);
    // A new world for each case, so that exactly one probe is expected every time. The state is
    // thrown away, since only the port asked matters here.
    FakeWorld world;
    const CoreContext context = world.context(data.path());
    (void)app_state(context, recipe_with_helpers({}), {{"vantro-wiki", kRunning}});
    ASSERT_EQ(world.probes.size(), 1u) << c.settings;
    EXPECT_EQ(world.probes[0].first, c.port) << c.settings;
  }
}

TEST(AppState, WithoutAProberARunningAppIsStarting) {
  TempFolder data;
  FakeWorld world;
  CoreContext context = world.context(data.path());
  // answers() looks for a prober before calling it and takes its absence as no answer, so the app
  // is "starting" and not "ready".
  context.prober = nullptr;
  EXPECT_EQ(app_state(context, recipe_with_helpers({}), {{"vantro-wiki", kRunning}}).kind, AppState::Kind::Starting);
}

// Without helpers a single running container is enough for the app to be probed; the port then
// tells the apps apart inside the prober.
Recipe app_on_port(const std::string& id, std::uint16_t port) {
  Recipe recipe = recipe_with_helpers({});
  recipe.id = id;
  recipe.container = "vantro-" + id;
  recipe.port = port;
  return recipe;
}

// With a prober that may be called from several threads, the probes run side by side: each
// of these answers only once all three are waiting, which one after the other never happens
// (the first would give up after ten seconds, unanswered). The states keep the recipes'
// order, and the apps the table settles are not asked.
TEST(AppStates, RunningAppsAreProbedSideBySide) {
  TempFolder data;
  FakeWorld world;
  CoreContext context = world.context(data.path());
  std::mutex mutex;
  std::condition_variable arrived;
  // Filled from the probing threads, so it is touched only under mutex while they run.
  std::set<std::uint16_t> waiting;
  // Without this flag app_states probes one app after the other on the calling thread.
  context.probes_at_once = true;
  context.prober = [&](std::uint16_t port, const std::string&, std::stop_token) {
    std::unique_lock lock(mutex);
    waiting.insert(port);
    arrived.notify_all();
    // The wait gives up the mutex, which lets the other probes come in and add their ports. The
    // third one makes the count 3 and its notify wakes the rest.
    const bool all = arrived.wait_for(lock, std::chrono::seconds(10), [&] { return waiting.size() == 3; });
    // Port 35002 answers with 503: an app that answers but is not ready must stay "starting" among
    // others that are.
    return all ? ProbeAnswer{true, port == 35002 ? std::uint16_t{503} : std::uint16_t{200}} : ProbeAnswer{};
  };
  // The stopped app stands third on purpose of the indexes: the apps asked are 0, 1 and 3, so the
  // third probe result belongs to states[3]. Writing results back by probe number would put it on
  // the stopped app.
  const std::vector<Recipe> recipes = {app_on_port("a", 35001), app_on_port("b", 35002), app_on_port("off", 35003),
                                       app_on_port("c", 35004)};
  const ContainerTable table = {{"vantro-a", kRunning}, {"vantro-b", kRunning},
                                {"vantro-off", ContainerEntry{"exited", ""}}, {"vantro-c", kRunning}};

  const std::vector<AppState> states = app_states(context, recipes, table);
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[0].kind, AppState::Kind::Ready);
  EXPECT_EQ(states[1].kind, AppState::Kind::Starting);
  EXPECT_EQ(states[2].shown(), "exited");
  EXPECT_EQ(states[3].kind, AppState::Kind::Ready);
  // Read without the mutex, as app_states joins its threads before it returns. Port 35003 is
  // absent because the table already settled that app.
  EXPECT_EQ(waiting, (std::set<std::uint16_t>{35001, 35002, 35004}));
}

// Helpers keep the order they have in the recipe, so the lists are compared as vectors and not as
// sets.
TEST(AppContainers, OwnContainerFirstThenHelpersInOrder) {
  EXPECT_EQ(app_containers(recipe_with_helpers({})), std::vector<std::string>{"vantro-wiki"});
  EXPECT_EQ(app_containers(recipe_with_helpers({"db", "cache"})),
            (std::vector<std::string>{"vantro-wiki", "vantro-wiki-db", "vantro-wiki-cache"}));
}

TEST(IsStoppedState, ExactlyTheFiveStoppedWords) {
  for (const char* state : {"exited", "created", "stopped", "configured", "dead"}) {
    EXPECT_TRUE(is_stopped_state(state)) << state;
  }
  // The comparison is exact: a capital letter, a trailing space or an empty text is no match, and
  // "paused" or "restarting" does not count as stopped.
  for (const char* state : {"running", "paused", "restarting", "removing", "Exited", "", "exited "}) {
    EXPECT_FALSE(is_stopped_state(state)) << state;
  }
}

}  // namespace
}  // namespace velmo::testing
