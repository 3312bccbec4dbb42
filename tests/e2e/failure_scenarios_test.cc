// Starts that go wrong against the real Podman: an app whose container ends at once, an
// image the registry does not hold, and the recipe's second image taking the place of one
// that did not arrive.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

// Gives up at once with exit code 3, after a line that its logs must show.
const std::string kCrashRecipe = R"(services:
  e2f-crash:
    image: {image}
    command:
      - /bin/sh
      - -c
      - echo e2f-crash gives up; exit 3
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
x-velmo:
  format: 2
  id: e2f-crash
  name: E2F Crash
  category: Tests
  summary: An app whose container ends right after it starts.
  port: {port}
  ready: /health
)";

// A tag the suite's registry never held.
const std::string kMissingImage = "127.0.0.1:5000/velmo-test:9.9";

class FailureScenariosTest : public PodmanWorld {
 protected:
  void TearDown() override {
    PodmanWorld::TearDown();
    // The registry's copy that a download left, so the next test downloads it again.
    if (pulled_registry_image_ && podman({"image", "exists", kRegistryImage}).exit_code == 0) {
      podman({"rmi", kRegistryImage});
    }
  }

  // The registry's image must arrive by velmo's own download.
  void drop_local_registry_copy() {
    pulled_registry_image_ = true;
    if (podman({"image", "exists", kRegistryImage}).exit_code == 0) podman_text({"rmi", kRegistryImage});
  }

  // Podman's downloads happen through its API: the runtime's pull command is never run.
  void expect_no_pull_command() {
    for (const std::string& call : podman_calls()) EXPECT_NE(call.rfind("pull", 0), 0u) << call;
  }

 private:
  bool pulled_registry_image_ = false;
};

TEST_F(FailureScenariosTest, AContainerThatEndsAtOnceFailsTheStartAndItsLogsSayWhy) {
  own_apps({"e2f-crash"});
  const int port = free_port();
  add_recipe("e2f-crash", fill(kCrashRecipe, {{"image", kLocalImage}, {"port", std::to_string(port)}}));

  const ProcessResult started = velmo({"start", "e2f-crash"});
  EXPECT_EQ(started.exit_code, 1);
  EXPECT_EQ(started.err, "velmo: E2F Crash stopped right after it was started. See: velmo logs e2f-crash\n");
  EXPECT_EQ(started.out, "Installing E2F Crash with Podman ...\nWaiting for E2F Crash to answer on port " +
                             std::to_string(port) + " ...\n");
  EXPECT_FALSE(fs::exists(marker("e2f-crash")));
  // The container stays for its logs. Velmo stops it until its restart count holds still, but
  // on a busy machine Podman can bring it back after that, so whether it runs at a given
  // moment is not asserted here; each of its runs ends the same way.
  EXPECT_TRUE(container_exists("vantro-e2f-crash"));

  // The command the message names shows what the container said before it ended.
  const ProcessResult logs = velmo({"logs", "e2f-crash"});
  ASSERT_TRUE(succeeded(logs));
  const std::vector<std::string> said = lines_of(logs.out);
  ASSERT_FALSE(said.empty());
  for (const std::string& line : said) EXPECT_EQ(line, "e2f-crash gives up");
}

TEST_F(FailureScenariosTest, AnImageMissingFromTheRegistryEndsTheStartBeforeAnyContainer) {
  own_apps({"e2f-missing"});
  const int port = free_port();
  add_recipe("e2f-missing", simple_recipe("e2f-missing", "E2F Missing", port, kMissingImage));

  const ProcessResult started = velmo({"start", "e2f-missing"});
  EXPECT_EQ(started.exit_code, 1);
  // The rest of the message is the registry's own word, through Podman's API.
  const std::string prefix = "velmo: The image of E2F Missing could not be downloaded: ";
  ASSERT_EQ(started.err.rfind(prefix, 0), 0u) << started.err;
  const std::string reason = started.err.substr(prefix.size());
  EXPECT_TRUE(contains(reason, kMissingImage)) << reason;
  EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
  EXPECT_EQ(started.out, "Installing E2F Missing with Podman ...\n");

  EXPECT_FALSE(container_exists("vantro-e2f-missing"));
  EXPECT_NE(podman({"image", "exists", kMissingImage}).exit_code, 0);
  EXPECT_FALSE(fs::exists(marker("e2f-missing")));
  EXPECT_TRUE(contains(list_output(), list_line("e2f-missing", "not installed", port)));
  // The socket that gave the listing took the download: no `podman info` named it.
  for (const std::string& call : podman_calls()) EXPECT_NE(call.rfind("info", 0), 0u) << call;
  expect_no_pull_command();
}

TEST_F(FailureScenariosTest, TheFallbackImageIsDownloadedWhenTheFirstOneDoesNotArrive) {
  own_apps({"e2f-fallback"});
  drop_local_registry_copy();
  const int port = free_port();
  std::string recipe = simple_recipe("e2f-fallback", "E2F Fallback", port, kMissingImage);
  recipe += "  fallback-image: " + kRegistryImage + "\n";
  add_recipe("e2f-fallback", recipe);
  // The container can be made only from an image that velmo's download made present.
  forbid_pulls_by_run();

  const ProcessResult started = velmo({"start", "e2f-fallback"});
  ASSERT_TRUE(succeeded(started));
  const std::vector<std::string> lines = lines_of(started.out);
  ASSERT_GE(lines.size(), 4u) << started.out;
  EXPECT_EQ(lines.front(), "Installing E2F Fallback with Podman ...");
  EXPECT_EQ(lines[1], "The image did not arrive from 127.0.0.1:5000. Trying " + kRegistryImage + " ...");
  for (std::size_t i = 2; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("Downloading: ", 0), 0u) << lines[i];
  EXPECT_EQ(lines[lines.size() - 2] + "\n" + lines.back() + "\n", waited_lines("E2F Fallback", port));

  EXPECT_EQ(inspect("vantro-e2f-fallback", "{{.ImageName}}"), kRegistryImage);
  EXPECT_NE(podman({"image", "exists", kMissingImage}).exit_code, 0);
  EXPECT_TRUE(fs::exists(marker("e2f-fallback")));
  EXPECT_TRUE(contains(list_output(), list_line("e2f-fallback", "ready", port)));
  expect_no_pull_command();

  // Made again, the app finds the fallback present: no download and no line about it.
  ASSERT_TRUE(succeeded(velmo({"remove", "e2f-fallback"})));
  const ProcessResult again = velmo({"start", "e2f-fallback"});
  ASSERT_TRUE(succeeded(again));
  EXPECT_EQ(again.out, "Installing E2F Fallback with Podman ...\n" + waited_lines("E2F Fallback", port));
  EXPECT_EQ(inspect("vantro-e2f-fallback", "{{.ImageName}}"), kRegistryImage);
}

}  // namespace
}  // namespace velmo::testing
