// Two velmo processes starting one new app at the same moment, against a scripted podman
// that remembers the container it made: one makes the secret and the container, the other
// waits for it and then finds both.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

TEST(ConcurrentStart, TwoStartsOfANewAppAgreeOnOneSecretAndOneContainer) {
  HttpServer server;
  server.on("/health", http_response(200, "ok"));
  TempFolder home;
  home.write("recipes/probe.yaml", probe_recipe_text(server.port()));
  TempFolder bin;
  const std::filesystem::path state = bin.path() / "state";
  const std::filesystem::path go = bin.path() / "go";
  const std::filesystem::path seen = bin.path() / "secrets-at-run";

  FakePodman podman{bin.path()};
  // The listing holds the container once "run" has made it.
  const FakePodman::Answer listing = FakePodman::Answer::output("").printing(state.string());
  // The image question holds whoever asks it until the test lets it go on, so both starts
  // are under way at once.
  const FakePodman::Answer image = FakePodman::Answer::output("").waiting_for(go.string());
  // "run" makes the container with the label it is given, and records the value the
  // container gets for the secret (its line of the env file), one line per run.
  const FakePodman::Answer run =
      FakePodman::Answer::output("c0ffee\n")
          .writing(state.string(), "vantro-probe\tUp 1 second ago\tmap[vantro.app:probe vantro.recipe:{after:vantro.recipe=}]\n")
          .saving("TOKEN", seen);
  podman.on(kListingArguments, listing)
      .on("image exists registry.example/probe:1.0", image)
      .on_prefix("run -d --name vantro-probe ", run);

  const EnvironmentMap environment =
      velmo_environment_with_path(home.path(), bin.path().string() + ":/bin:/usr/bin");
  const std::filesystem::path out[2] = {bin.path() / "out-0", bin.path() / "out-1"};
  ProcessResult results[2];
  std::vector<std::thread> starts;
  for (int i = 0; i < 2; ++i) {
    starts.emplace_back([&, i] {
      results[i] = run_process("/bin/sh", {"-c", "exec \"$0\" start probe > \"$1\"", VELMO_BINARY, out[i].string()},
                               environment);
    });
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

}  // namespace
}  // namespace velmo::testing
