// One app through its life with Docker as the runtime, on a computer where Podman is not
// on PATH: listed, started, stopped, started again, refused a backup, removed.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/docker_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

// Drives the built velmo through two rounds with Docker and checks them by the exact text velmo
// prints, by its files and by asking the daemon directly. Within a test the order of steps
// matters, since each one starts from the state the last one left. The first test follows one
// container from creation to removal and carries its id and its secret along to compare them
// later. The second moves an app through a bundle file after its recipe and image name are gone.
class DockerRoundTest : public DockerWorld {
 protected:
  // The whole line must match, so a right state with a wrong port counts as not listed. The
  // listing is held in a local because begin() and end() must come from the same vector.
  bool listed(const std::string& id, const std::string& shown_state, int port) {
    const std::vector<std::string> listing = list_output();
    return std::find(listing.begin(), listing.end(), list_line(id, shown_state, port)) != listing.end();
  }
};

TEST_F(DockerRoundTest, AnAppRunsStopsAndGoesWithDockerWhenPodmanIsAbsent) {
  own_apps({"e2f-docker"});
  const int port = free_port();
  add_recipe("e2f-docker", simple_recipe("e2f-docker", "E2F Docker", port));
  EXPECT_TRUE(listed("e2f-docker", "not installed", port));

  const ProcessResult started = velmo({"start", "e2f-docker"});
  ASSERT_TRUE(succeeded(started));
  EXPECT_EQ(started.out, "Installing E2F Docker with Docker ...\n" + waited_lines("E2F Docker", port));
  EXPECT_TRUE(fs::exists(marker("e2f-docker")));
  EXPECT_TRUE(listed("e2f-docker", "ready", port));
  // Docker prints one line for each published address, so equality also rules out a second binding
  // beyond loopback.
  EXPECT_EQ(docker_text({"port", "vantro-e2f-docker"}), "8080/tcp -> 127.0.0.1:" + std::to_string(port));
  // Under this policy Docker restarts a container that ends by itself, but leaves one alone that
  // was stopped by command.
  EXPECT_EQ(inspect("vantro-e2f-docker", "{{.HostConfig.RestartPolicy.Name}}"), "unless-stopped");
  const std::string secret = setting("e2f-docker", "APP_KEY");
  // Checked before the search below, where an empty secret would match an empty APP_KEY entry.
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_NE(inspect("vantro-e2f-docker", "{{json .Config.Env}}").find("\"APP_KEY=" + secret + "\""),
            std::string::npos);

  const ProcessResult backup = velmo({"backup", "e2f-docker"});
  EXPECT_EQ(backup.exit_code, 1);
  EXPECT_EQ(backup.err, "velmo: Backups need Podman. Docker has no command to copy an app's data volumes.\n");
  EXPECT_EQ(backup.out, "");
  // The refusal must come before any work: no backup folder is made and the app is not stopped.
  EXPECT_FALSE(fs::exists(temp.path() / "Velmo backups"));
  EXPECT_EQ(inspect("vantro-e2f-docker", "{{.State.Status}}"), "running");

  const ProcessResult stopped = velmo({"stop", "e2f-docker"});
  ASSERT_TRUE(succeeded(stopped));
  EXPECT_EQ(stopped.out, "E2F Docker is stopped.\n");
  // "exited" means the container still exists; after a removal the listing says "not installed"
  // instead.
  EXPECT_EQ(inspect("vantro-e2f-docker", "{{.State.Status}}"), "exited");
  EXPECT_FALSE(fs::exists(marker("e2f-docker")));
  EXPECT_TRUE(listed("e2f-docker", "exited", port));

  // The recipe label read back from Docker's listing matches: the container is started, not
  // made again.
  const std::string id_before = inspect("vantro-e2f-docker", "{{.Id}}");
  const ProcessResult again = velmo({"start", "e2f-docker"});
  ASSERT_TRUE(succeeded(again));
  EXPECT_EQ(again.out, "Starting E2F Docker with Docker ...\n" + waited_lines("E2F Docker", port));
  EXPECT_EQ(inspect("vantro-e2f-docker", "{{.Id}}"), id_before);

  const ProcessResult removed = velmo({"remove", "e2f-docker"});
  ASSERT_TRUE(succeeded(removed));
  EXPECT_EQ(removed.out, "E2F Docker is removed. Its data volumes and settings are kept.\n");
  EXPECT_FALSE(container_exists("vantro-e2f-docker"));
  // The command fails for an unknown volume, so exit code 0 shows that the data outlived the
  // container.
  EXPECT_EQ(docker({"volume", "inspect", "vantro-e2f-docker-data"}).exit_code, 0);
  EXPECT_EQ(setting("e2f-docker", "APP_KEY"), secret);
  EXPECT_FALSE(fs::exists(marker("e2f-docker")));
  EXPECT_TRUE(listed("e2f-docker", "not installed", port));
}

// Docker saves and loads a bundle's image in its own archive form; a name nothing was pushed
// to makes sure the start took the image from the bundle.
TEST_F(DockerRoundTest, AnAppFromItsBundleStartsWithDockerWithoutARegistry) {
  const std::string unpushed = "127.0.0.1:5000/velmo-bundle-docker:1.0";
  own_apps({"e2f-bundle"});
  ASSERT_EQ(docker({"tag", kLocalImage, unpushed}).exit_code, 0);
  const int port = free_port();
  add_recipe("e2f-bundle", simple_recipe("e2f-bundle", "E2F Bundle", port, unpushed));
  const fs::path file = work.path() / "e2f-bundle.bundle";
  ASSERT_TRUE(succeeded(velmo({"bundle", "e2f-bundle", file.string()})));

  ASSERT_TRUE(succeeded(velmo({"forget", "e2f-bundle"})));
  fs::remove_all(app_folder("e2f-bundle"));
  // The image has two tags here, so this removes only the unpushed name; kLocalImage stays.
  ASSERT_EQ(docker({"rmi", unpushed}).exit_code, 0);
  const ProcessResult added = velmo({"add", file.string()});
  ASSERT_TRUE(succeeded(added));
  EXPECT_NE(added.out.find("Its images are loaded from the bundle: " + unpushed + ".\n"), std::string::npos) << added.out;
  const ProcessResult started = velmo({"start", "e2f-bundle"});
  ASSERT_TRUE(succeeded(started));
  EXPECT_EQ(started.out, "Installing E2F Bundle with Docker ...\n" + waited_lines("E2F Bundle", port));
  (void)docker({"rm", "-f", "vantro-e2f-bundle"});
  (void)docker({"rmi", unpushed});
}

}  // namespace
}  // namespace velmo::testing
