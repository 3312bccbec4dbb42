// Two velmo processes changing one app at the same moment, against a scripted podman that
// remembers the container it made: of two starts, one makes the secret and the container,
// the other waits for it and then finds both; a removal of everything waits for a start and
// then removes what it made; forget, stop and remove wait for a start before they decide,
// and a stop while the start waits for the app to answer leaves no running marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/system.h"
#include "base/text.h"
#include "support/fake_podman.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// PATH for velmo: the fake podman's folder, and on Linux the system's programs.
std::string path_of(const std::filesystem::path& bin) {
  const std::string folder = text_from_path(bin);
  return kPathSeparator == ':' ? folder + ":/bin:/usr/bin" : folder;
}

// A recipe whose probe answers, a data folder and a scripted podman whose listing shows
// whatever "run" last wrote into the state file, and whose image question holds whoever asks
// it (with the app's lock) until the file go exists.
class ConcurrentStart : public ::testing::Test {
 protected:
  ConcurrentStart() {
    server.on("/health", http_response(200, "ok"));
    home.write("recipes/probe.yaml", probe_recipe_text(server.port()));
  }

  HttpServer server;
  TempFolder home;
  TempFolder bin;
  const std::filesystem::path state = bin.path() / "state";
  const std::filesystem::path go = bin.path() / "go";
  FakePodman podman{bin.path()};
  // The listing holds the container once "run" has made it.
  const FakePodman::Answer listing = FakePodman::Answer::output("").printing(state.string());
  // The image question holds whoever asks it (with the app's lock) until the test lets it
  // go on.
  const FakePodman::Answer image = FakePodman::Answer::output("").waiting_for(go.string());

  // "run" makes the container, "stop" and "rm" change or take it, as the listing then shows.
  void script_one_container() {
    podman.on(kListingArguments, listing)
        .on_prefix("run -d --name vantro-probe ",
                   FakePodman::Answer::output("c0ffee\n")
                       .writing(state.string(), "vantro-probe\tUp 1 second ago\tmap[vantro.app:probe "
                                                "vantro.recipe:{after:vantro.recipe=}]\n"))
        .on("stop vantro-probe", FakePodman::Answer::output("vantro-probe\n")
                                     .writing(state.string(), "vantro-probe\tExited (0) 1 second ago\t"
                                                              "map[vantro.app:probe]\n"))
        .on("rm -f -v vantro-probe", FakePodman::Answer::output("").writing(state.string(), ""));
  }

  // velmo with the words (separated by spaces), its output written into the file as it runs.
  ProcessResult velmo(const std::string& words, const std::filesystem::path& out) const {
    return run_process_writing(VELMO_BINARY, split(words, ' '), velmo_environment_with_path(home.path(), path_of(bin.path())),
                               out);
  }

  bool asked(const std::string& call) const {
    const std::vector<std::string> calls = podman.calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

TEST_F(ConcurrentStart, TwoStartsOfANewAppAgreeOnOneSecretAndOneContainer) {
  const std::filesystem::path seen = bin.path() / "secrets-at-run";
  // "run" makes the container with the label it is given, and records the value the
  // container gets for the secret (its line of the env file), one line per run.
  const FakePodman::Answer run =
      FakePodman::Answer::output("c0ffee\n")
          .writing(state.string(), "vantro-probe\tUp 1 second ago\tmap[vantro.app:probe vantro.recipe:{after:vantro.recipe=}]\n")
          .saving("TOKEN", seen);
  podman.on(kListingArguments, listing)
      .on("image exists registry.example/probe:1.0", image)
      .on_prefix("run -d --name vantro-probe ", run);

  const EnvironmentMap environment = velmo_environment_with_path(home.path(), path_of(bin.path()));
  const std::filesystem::path out[2] = {bin.path() / "out-0", bin.path() / "out-1"};
  ProcessResult results[2];
  std::vector<std::thread> starts;
  for (int i = 0; i < 2; ++i) {
    starts.emplace_back([&, i] { results[i] = run_process_writing(VELMO_BINARY, {"start", "probe"}, environment, out[i]); });
  }
  const std::string waiting = "Probe is being changed by another Velmo; waiting ...";
  const bool one_waited = wait_for(
      [&] {
        return read_text(out[0]).find(waiting) != std::string::npos ||
               read_text(out[1]).find(waiting) != std::string::npos;
      },
      std::chrono::seconds(10));
  { std::ofstream touch(go); }
  for (std::thread& start : starts) start.join();

  EXPECT_TRUE(one_waited);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i].exit_code, 0) << results[i].err;
    EXPECT_EQ(lines_of(read_text(out[i])).back(), "Probe is ready: http://127.0.0.1:" +
                                                      std::to_string(server.port()) + "/");
  }
  const std::string settings = read_text(home.path() / "apps/probe/.env");
  std::vector<std::string> secrets;
  for (const std::string& line : lines_of(settings)) {
    if (line.starts_with("PROBE_TOKEN=")) secrets.push_back(line.substr(12));
  }
  ASSERT_EQ(secrets.size(), 1u) << settings;
  // One container, made with the secret the settings file keeps.
  EXPECT_EQ(lines_of(read_text(seen)), std::vector<std::string>{secrets.front()});
}

TEST_F(ConcurrentStart, RemovingEverythingWaitsForAStartAndRemovesTheContainerItMade) {
  const FakePodman::Answer run = FakePodman::Answer::output("c0ffee\n").writing(
      state.string(), "vantro-probe\tUp 1 second ago\tmap[vantro.app:probe]\n");
  const FakePodman::Answer removed = FakePodman::Answer::output("").writing(state.string(), "");
  podman.on(kListingArguments, listing)
      .on("image exists registry.example/probe:1.0", image)
      .on_prefix("run -d --name vantro-probe ", run)
      .on("rm -f -v vantro-probe", removed)
      .on_prefix("volume exists ", FakePodman::Answer::failure(1));

  const EnvironmentMap environment = velmo_environment_with_path(home.path(), path_of(bin.path()));
  const auto velmo = [&](const std::vector<std::string>& words, const std::filesystem::path& out) {
    return run_process_writing(VELMO_BINARY, words, environment, out);
  };
  const std::filesystem::path start_out = bin.path() / "start-out";
  const std::filesystem::path remove_out = bin.path() / "remove-out";
  ProcessResult started;
  ProcessResult removed_all;
  std::thread start([&] { started = velmo({"start", "probe"}, start_out); });
  const auto asked = [&](const std::string& call) {
    const std::vector<std::string> calls = podman.calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  const bool holding = wait_for([&] { return asked("image exists registry.example/probe:1.0"); },
                                std::chrono::seconds(10));
  std::thread remove([&] { removed_all = velmo({"remove", "--everything", "--yes"}, remove_out); });
  const bool waited = wait_for(
      [&] { return read_text(remove_out).find("Probe is being changed by another Velmo; waiting ...") != std::string::npos; },
      std::chrono::seconds(10));
  { std::ofstream touch(go); }
  start.join();
  remove.join();

  EXPECT_TRUE(holding);
  EXPECT_TRUE(waited);
  EXPECT_EQ(started.exit_code, 0) << started.err;
  EXPECT_EQ(removed_all.exit_code, 0) << removed_all.err << read_text(remove_out);
  const std::vector<std::string> calls = podman.calls();
  const auto made = std::find_if(calls.begin(), calls.end(),
                                 [](const std::string& call) { return call.starts_with("run -d --name vantro-probe "); });
  ASSERT_NE(made, calls.end());
  EXPECT_NE(std::find(made, calls.end(), "rm -f -v vantro-probe"), calls.end()) << "the start's container stayed";
  EXPECT_EQ(read_text(state), "");
}

// While a start holds the app's lock (its image question hangs), each of these waits for it
// and then decides from what the start made.
TEST_F(ConcurrentStart, ForgetStopAndRemoveWaitForAStartAndDecideFromWhatItMade) {
  struct Case {
    std::string words;
    int exit_code;
    std::string out_last;  // the last line of its output
    std::string err;
    std::string change;  // the podman call that changes the container, if any
  };
  const std::vector<Case> cases = {
      {"forget probe", 1, "Probe is being changed by another Velmo; waiting ...",
       "velmo: Probe is still installed. Remove it first: velmo remove probe\n", ""},
      {"stop probe", 0, "Probe is stopped.", "", "stop vantro-probe"},
      {"remove probe", 0, "Probe is removed. Its data volumes and settings are kept.", "", "rm -f -v vantro-probe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    std::filesystem::remove_all(home.path() / "apps");
    std::filesystem::remove(state);
    std::filesystem::remove(go);
    std::filesystem::remove(podman.log_path());
    script_one_container();
    podman.on("image exists registry.example/probe:1.0", image);

    const std::filesystem::path start_out = bin.path() / "start-out";
    const std::filesystem::path other_out = bin.path() / "other-out";
    ProcessResult started;
    ProcessResult other;
    std::thread start([&] { started = velmo("start probe", start_out); });
    const bool holding =
        wait_for([&] { return asked("image exists registry.example/probe:1.0"); }, std::chrono::seconds(10));
    std::thread change([&] { other = velmo(c.words, other_out); });
    const bool waited = wait_for(
        [&] { return read_text(other_out).find("Probe is being changed by another Velmo; waiting ...") != std::string::npos; },
        std::chrono::seconds(10));
    { std::ofstream touch(go); }
    start.join();
    change.join();

    EXPECT_TRUE(holding);
    EXPECT_TRUE(waited) << read_text(other_out) << other.err;
    EXPECT_EQ(started.exit_code, 0) << started.err;
    EXPECT_EQ(other.exit_code, c.exit_code) << other.err;
    EXPECT_EQ(lines_of(read_text(other_out)).back(), c.out_last);
    EXPECT_EQ(other.err, c.err);
    EXPECT_EQ(asked("stop vantro-probe"), c.change == "stop vantro-probe");
    EXPECT_EQ(asked("rm -f -v vantro-probe"), c.change == "rm -f -v vantro-probe");
    EXPECT_TRUE(std::filesystem::exists(home.path() / "recipes/probe.yaml"));
    if (c.exit_code == 0) {
      EXPECT_FALSE(std::filesystem::exists(home.path() / "apps/probe/running")) << "resume would bring it back";
    }
  }
}

// The start lets the lock go while it waits for the app to answer; a stop meanwhile must not
// have its marker deletion undone when the app then answers.
TEST_F(ConcurrentStart, AStopWhileTheStartWaitsForTheAppToAnswerLeavesNoMarker) {
  const std::filesystem::path answer = bin.path() / "answer";
  server.on("/health", [&](const HttpRequest&) {
    wait_for([&] { return std::filesystem::exists(answer); }, std::chrono::seconds(10));
    return HttpReply{http_response(200, "ok")};
  });
  script_one_container();
  podman.on("image exists registry.example/probe:1.0", FakePodman::Answer::output(""));

  const std::filesystem::path start_out = bin.path() / "start-out";
  ProcessResult started;
  std::thread start([&] { started = velmo("start probe", start_out); });
  const bool waiting = wait_for(
      [&] { return read_text(start_out).find("Waiting for Probe to answer") != std::string::npos; },
      std::chrono::seconds(10));
  const ProcessResult stopped = velmo("stop probe", bin.path() / "stop-out");
  { std::ofstream touch(answer); }
  start.join();

  EXPECT_TRUE(waiting);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(read_text(bin.path() / "stop-out"), "Probe is stopped.\n");
  EXPECT_EQ(started.exit_code, 0) << started.err;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "apps/probe/running"));
}

// An app forgotten while its container ran (by an older Velmo, or its recipe file deleted by
// hand) leaves a container with Velmo's label that no recipe names: stopping and removing
// everything still see it, and say what it is.
TEST_F(ConcurrentStart, StopAllAndRemoveEverythingSeeAContainerWhoseRecipeIsGone) {
  std::filesystem::remove(home.path() / "recipes/probe.yaml");
  podman.on(kListingArguments, FakePodman::Answer::output(
                                   "vantro-tapp\tUp 3 minutes ago\tmap[vantro.app:tapp vantro.recipe:0a1b]\n"
                                   "other\tUp 3 minutes ago\tmap[]\n"))
      .on("stop vantro-tapp", FakePodman::Answer::output("vantro-tapp\n"))
      .on_prefix("volume exists ", FakePodman::Answer::failure(1));

  const ProcessResult stopped = velmo("stop --all", bin.path() / "stop-out");
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(read_text(bin.path() / "stop-out"),
            "Stopped: tapp (whose recipe is no longer in the list). Their data stays.\n");
  EXPECT_TRUE(asked("stop vantro-tapp"));
  EXPECT_FALSE(asked("stop other"));

  const ProcessResult planned = velmo("remove --everything", bin.path() / "plan-out");
  EXPECT_EQ(planned.exit_code, 0) << planned.err;
  EXPECT_EQ(lines_of(read_text(bin.path() / "plan-out")).front(),
            "This removes for good: 1 containers and 0 data volumes with everything saved in the apps.");
  EXPECT_EQ(lines_of(read_text(bin.path() / "plan-out"))[1],
            "Among the containers: vantro-tapp, made by Velmo for apps whose recipes are no longer in the list; "
            "their data volumes are not known and stay.");
}

}  // namespace
}  // namespace velmo::testing
