// Stopping, bringing back and removing apps against the real Podman, with the running
// markers that decide what `resume` brings back.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

class StopResumeTest : public PodmanWorld {
 protected:
  std::string state(const std::string& container) { return inspect(container, "{{.State.Status}}"); }
  // Compares whole lines, so id, state and port must all agree. Each call runs the listing afresh,
  // and the port is expected even for an app that is stopped or not installed.
  bool listed(const std::string& id, const std::string& shown_state, int port) {
    const std::vector<std::string> listing = list_output();
    return std::find(listing.begin(), listing.end(), list_line(id, shown_state, port)) != listing.end();
  }
};

// The steps form one chain, each relying on the state the one before left behind. Two apps are
// used so that each command can be checked for leaving the other alone.
TEST_F(StopResumeTest, StopStopAllResumeAndRemoveKeepWhatTheySay) {
  own_apps({"e2e-halt", "e2e-wake"});
  const int halt_port = free_port();
  const int wake_port = free_port();
  add_recipe("e2e-halt", simple_recipe("e2e-halt", "E2E Halt", halt_port));
  add_recipe("e2e-wake", simple_recipe("e2e-wake", "E2E Wake", wake_port));
  ASSERT_TRUE(succeeded(velmo({"start", "e2e-halt"})));
  ASSERT_TRUE(succeeded(velmo({"start", "e2e-wake"})));
  ASSERT_TRUE(fs::exists(marker("e2e-halt")));

  const ProcessResult stopped = velmo({"stop", "e2e-halt"});
  ASSERT_TRUE(succeeded(stopped));
  EXPECT_EQ(stopped.out, "E2E Halt is stopped.\n");
  EXPECT_EQ(state("vantro-e2e-halt"), "exited");
  // The missing marker is what keeps the later resume from bringing this app back, although its
  // container still exists.
  EXPECT_FALSE(fs::exists(marker("e2e-halt")));
  EXPECT_TRUE(listed("e2e-halt", "exited", halt_port));
  EXPECT_TRUE(listed("e2e-wake", "ready", wake_port));
  EXPECT_EQ(velmo({"stop", "e2e-halt"}).out, "E2E Halt is already stopped.\n");

  // As after a restart of the computer: the container is down, its marker is still there.
  podman_text({"stop", "vantro-e2e-wake"});
  // Podman stopped the container without velmo, so the marker stays; without it the resume below
  // would have nothing to start.
  ASSERT_TRUE(fs::exists(marker("e2e-wake")));
  const ProcessResult resumed = velmo({"resume"});
  ASSERT_TRUE(succeeded(resumed));
  // Only E2E Wake may appear: E2E Halt lost its marker when velmo stopped it, and it must still be
  // exited afterwards.
  EXPECT_EQ(resumed.out, "Starting E2E Wake with Podman ...\n" + waited_lines("E2E Wake", wake_port));
  EXPECT_EQ(state("vantro-e2e-wake"), "running");
  EXPECT_EQ(state("vantro-e2e-halt"), "exited");
  EXPECT_TRUE(fs::exists(marker("e2e-wake")));

  const ProcessResult all = velmo({"stop", "--all"});
  ASSERT_TRUE(succeeded(all));
  // E2E Halt was already stopped, so it is not named among the apps this call stopped.
  EXPECT_EQ(all.out, "Stopped: E2E Wake. Their data stays.\n");
  EXPECT_EQ(state("vantro-e2e-wake"), "exited");
  EXPECT_FALSE(fs::exists(marker("e2e-wake")));
  EXPECT_TRUE(listed("e2e-halt", "exited", halt_port));
  EXPECT_TRUE(listed("e2e-wake", "exited", wake_port));
  // Both markers are gone by now. Having nothing to resume counts as success, and the exited
  // container must not be started.
  const ProcessResult nothing = velmo({"resume"});
  ASSERT_TRUE(succeeded(nothing));
  EXPECT_EQ(nothing.out, "No app was left running, so there is nothing to bring back.\n");
  EXPECT_EQ(state("vantro-e2e-wake"), "exited");

  const ProcessResult removed = velmo({"remove", "e2e-halt"});
  ASSERT_TRUE(succeeded(removed));
  EXPECT_EQ(removed.out, "E2E Halt is removed. Its data volumes and settings are kept.\n");
  EXPECT_FALSE(container_exists("vantro-e2e-halt"));
  // The exit code of "volume exists" is the answer: 0 when the volume is there, 1 when it is not.
  EXPECT_EQ(podman({"volume", "exists", "vantro-e2e-halt-data"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(settings_file("e2e-halt")));
  EXPECT_TRUE(listed("e2e-halt", "not installed", halt_port));
  EXPECT_TRUE(container_exists("vantro-e2e-wake"));
  // The kept volume and settings do not make the app count as installed, so a second remove fails
  // with its message on standard error, whereas a second stop only reports that the app is already
  // stopped.
  const ProcessResult again = velmo({"remove", "e2e-halt"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "velmo: E2E Halt is not installed.\n");
}

}  // namespace
}  // namespace velmo::testing
