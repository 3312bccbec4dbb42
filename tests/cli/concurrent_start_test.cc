// Two velmo processes changing one app at the same moment, against a scripted podman that
// remembers the container it made: of two starts, one makes the secret and the container,
// the other waits for it and then finds both; a removal of everything waits for a start and
// then removes what it made.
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

}  // namespace
}  // namespace velmo::testing
