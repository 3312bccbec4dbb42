// Later starts against the real Podman: a running app is left alone, a stopped one is
// started as it is, and a changed port makes the container anew with its data kept.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

// Starts one app four times and tells by the container's Id whether it was reused or made anew:
// the Id stays when the app is running or merely stopped, and differs once VANTRO_PORT has
// changed. The recipe uses that port both for publishing and in SELF, so the last start must renew
// both, while AGAIN_KEY and the note in /data come through unchanged.
const std::string kAgainRecipe = R"(services:
  e2e-again:
    image: {image}
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
    environment:
      AGAIN_KEY: ${AGAIN_KEY}
      SELF: http://127.0.0.1:${VANTRO_PORT}/
    volumes:
      - data:/data
volumes:
  data:
    name: vantro-e2e-again-data
x-velmo:
  format: 1
  id: e2e-again
  name: E2E Again
  category: Tests
  summary: An app that is started more than once.
  port: {port}
  ready: /health
  secrets:
    AGAIN_KEY: 16
)";

std::string waited(int port) { return waited_lines("E2E Again", port); }

using StartAgainTest = PodmanWorld;

TEST_F(StartAgainTest, ARunningAppIsLeftAloneAStoppedOneStartsAndANewPortRemakesItWithItsData) {
  own_apps({"e2e-again"});
  const int port = free_port();
  const int new_port = free_port();
  // fill replaces only {image} and {port}; ${VANTRO_PORT} and ${AGAIN_KEY} stay in the recipe for
  // velmo.
  add_recipe("e2e-again", fill(kAgainRecipe, {{"image", kLocalImage}, {"port", std::to_string(port)}}));
  ASSERT_TRUE(succeeded(velmo({"start", "e2e-again"})));
  const std::string first_id = inspect("vantro-e2e-again", "{{.Id}}");
  const std::string key = setting("e2e-again", "AGAIN_KEY");
  ASSERT_EQ(podman({"exec", "vantro-e2e-again", "sh", "-c", "echo kept > /data/note.txt"}).exit_code, 0);

  const ProcessResult again = velmo({"start", "e2e-again"});
  ASSERT_TRUE(succeeded(again));
  // The whole output is compared, so a "Starting" line here would fail the test.
  EXPECT_EQ(again.out, waited(port));
  EXPECT_EQ(inspect("vantro-e2e-again", "{{.Id}}"), first_id);

  podman_text({"stop", "vantro-e2e-again"});
  const ProcessResult restarted = velmo({"start", "e2e-again"});
  ASSERT_TRUE(succeeded(restarted));
  EXPECT_EQ(restarted.out, "Starting E2E Again with Podman ...\n" + waited(port));
  EXPECT_EQ(inspect("vantro-e2e-again", "{{.Id}}"), first_id);

  // Only the settings file changes; the recipe still names the old port, and the container keeps
  // running on it until the next start.
  change_setting("e2e-again", "VANTRO_PORT", std::to_string(new_port));
  const ProcessResult updated = velmo({"start", "e2e-again"});
  ASSERT_TRUE(succeeded(updated));
  // An update: the old container is kept with a copy of the data until the next one.
  EXPECT_EQ(updated.out, "Updating E2E Again to the current recipe and settings. Its data is kept.\n"
                         "Copying the data of vantro-e2e-again-data ...\n" + waited(new_port) +
                         "E2E Again is updated. Its previous version is kept and takes less than 1 MB on disk; to "
                         "go back to it: velmo rollback e2e-again\n");
  // The clean-up finds this container too, as belongs_to_apps also accepts names that go on with a
  // dot.
  EXPECT_TRUE(container_exists("vantro-e2e-again.previous"));
  EXPECT_NE(inspect("vantro-e2e-again", "{{.Id}}"), first_id);
  EXPECT_EQ(podman_text({"port", "vantro-e2e-again"}), "8080/tcp -> 127.0.0.1:" + std::to_string(new_port));
  EXPECT_EQ(podman_text({"exec", "vantro-e2e-again", "cat", "/data/note.txt"}), "kept");
  EXPECT_EQ(setting("e2e-again", "AGAIN_KEY"), key);
  const std::string environment = inspect("vantro-e2e-again", "{{json .Config.Env}}");
  EXPECT_NE(environment.find("\"AGAIN_KEY=" + key + "\""), std::string::npos) << environment;
  // The quotes and the closing slash make this match the whole variable, so a longer port number
  // that begins with the same digits does not pass.
  EXPECT_NE(environment.find("\"SELF=http://127.0.0.1:" + std::to_string(new_port) + "/\""), std::string::npos)
      << environment;
  const std::vector<std::string> listing = list_output();
  // The line must match in full, padding included: "e2e-again" is filled to 12 characters and
  // "ready" to 14.
  EXPECT_NE(std::find(listing.begin(), listing.end(), list_line("e2e-again", "ready", new_port)), listing.end());
}

}  // namespace
}  // namespace velmo::testing
