// One app through its life as a signed-in user with rootless Podman: the user's own storage,
// its API socket under XDG_RUNTIME_DIR and slirp4netns networking. scripts/e2e-rootless run
// runs it as that user; run as root it skips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

// Takes one app from install through stop, backup, remove, restore, start and resume to a last
// remove, checking the stages by velmo's printed text and by asking Podman and `ss` directly. The
// steps build on each other in this order: the note written into the data volume and the APP_KEY
// read after the install are compared again after the restore, and the port must show exactly one
// loopback listener while the app runs and none once it is stopped.
class RootlessRoundTest : public PodmanWorld {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) {
      GTEST_SKIP() << "This round runs as a signed-in user with rootless Podman: scripts/e2e-rootless start, then run.";
    }
    const char* runtime_folder = std::getenv("XDG_RUNTIME_DIR");
    // An empty value counts as unset: joined with "podman" it would give a relative path, looked
    // up in the working directory.
    ASSERT_TRUE(runtime_folder != nullptr && *runtime_folder != '\0') << "XDG_RUNTIME_DIR is not set";
    socket_ = fs::path(runtime_folder) / "podman" / "podman.sock";
    ASSERT_TRUE(fs::is_socket(socket_)) << socket_ << " is missing: scripts/e2e-rootless start runs the user's service";
    // Called last, because it sets ready_. A skip or failed assertion above only returns from this
    // function and TearDown still runs, but with ready_ false it removes nothing.
    PodmanWorld::SetUp();
  }

  // Every address something listens on at the port, as `ss` shows them.
  static std::vector<std::string> listening_addresses(int port) {
    // -H leaves out the header, so each line read below is a socket, and -n keeps ports as
    // numbers.
    const ProcessResult shown = run_process("/usr/bin/ss", {"-Hltn", "sport = :" + std::to_string(port)},
                                            {{"PATH", "/usr/bin:/bin"}});
    std::vector<std::string> addresses;
    for (const std::string& line : lines_of(shown.out)) {
      std::istringstream words(line);
      std::string state, received, sent, local;
      if (words >> state >> received >> sent >> local) addresses.push_back(local);
    }
    return addresses;
  }

  ProcessResult restart_service() {
    return run_process("/bin/bash", {std::string(VELMO_SOURCE_DIR) + "/scripts/e2e-rootless", "restart-service"},
                       with_session({{"PATH", "/usr/bin:/bin"}}));
  }

  fs::path socket_;
};

TEST_F(RootlessRoundTest, AnAppLivesInTheUsersOwnPodmanFromInstallToRemove) {
  own_apps({"e2r-user"});
  const int port = free_port();
  const std::string address = "127.0.0.1:" + std::to_string(port);

  const ProcessResult doctor = velmo({"doctor"});
  ASSERT_TRUE(succeeded(doctor));
  EXPECT_TRUE(contains(doctor.out, "\nRuntime: Podman (podman version ")) << doctor.out;
  const std::string storage = podman_text({"info", "--format", "{{.Store.GraphRoot}} {{.Host.Security.Rootless}}"});
  // A prefix test. The added slash keeps a home of /home/u1 from matching storage under /home/u10.
  EXPECT_EQ(storage.rfind(std::string(std::getenv("HOME")) + "/", 0), 0u) << storage;
  EXPECT_TRUE(contains(storage, " true")) << storage;

  // The image comes into the user's own storage by this start, through the user's socket.
  if (podman({"image", "exists", kRegistryImage}).exit_code == 0) podman_text({"rmi", kRegistryImage});
  add_recipe("e2r-user", simple_recipe("e2r-user", "E2R User", port, kRegistryImage));
  const ProcessResult started = velmo({"install", "e2r-user"});
  ASSERT_TRUE(succeeded(started));
  const std::vector<std::string> lines = lines_of(started.out);
  ASSERT_GE(lines.size(), 3u) << started.out;
  EXPECT_EQ(lines.front(), "Installing E2R User with Podman ...");
  // The first line and the two of waited_lines are checked separately, so this covers what lies
  // between: with five lines, i is 1 and 2; with three, the loop does not run.
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("Downloading: ", 0), 0u) << lines[i];
  EXPECT_TRUE(started.out.ends_with(waited_lines("E2R User", port))) << started.out;
  EXPECT_EQ(podman({"image", "exists", kRegistryImage}).exit_code, 0);
  EXPECT_TRUE(contains(list_output(), list_line("e2r-user", "ready", port)));
  // The user's socket answered: the listing never fell back to the command.
  for (const std::string& call : podman_calls()) {
    // The log holds only velmo's own calls, since podman() runs the real binary past the wrapper.
    // A call starts with its subcommand, so these prefixes would show a listing or a pull done by
    // command.
    EXPECT_NE(call.rfind("ps ", 0), 0u) << call;
    EXPECT_NE(call.rfind("pull", 0), 0u) << call;
  }

  // Comparing the whole list also fails on a second listener, such as one on 0.0.0.0.
  EXPECT_EQ(listening_addresses(port), std::vector<std::string>{address});
  EXPECT_EQ(podman_text({"port", "vantro-e2r-user"}), "8080/tcp -> " + address);
  const std::string secret = setting("e2r-user", "APP_KEY");
  // The recipe's 16 gives a value of 32 characters. A missing setting reads as "", which
  // contains() finds in every text, so the length is settled before the searches below.
  ASSERT_EQ(secret.size(), 32u);
  const std::string create_command = inspect("vantro-e2r-user", "{{json .Config.CreateCommand}}");
  EXPECT_FALSE(contains(create_command, secret)) << create_command;
  EXPECT_TRUE(contains(inspect("vantro-e2r-user", "{{json .Config.Env}}"), "\"APP_KEY=" + secret + "\""));
  ASSERT_EQ(podman({"exec", "vantro-e2r-user", "sh", "-c", "echo kept > /data/note.txt"}).exit_code, 0);

  const ProcessResult stopped = velmo({"stop", "e2r-user"});
  ASSERT_TRUE(succeeded(stopped));
  EXPECT_EQ(stopped.out, "E2R User is stopped.\n");
  EXPECT_TRUE(listening_addresses(port).empty());

  const fs::path base = work.path() / "backups";
  const ProcessResult backed_up = velmo({"backup", "e2r-user", base.string()});
  ASSERT_TRUE(succeeded(backed_up));
  // Exactly one entry must exist before the next line dereferences the iterator, which would be
  // undefined on an empty folder.
  ASSERT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1);
  const fs::path folder = fs::directory_iterator(base)->path();
  EXPECT_TRUE(fs::is_regular_file(folder / "vantro-e2r-user-data.tar"));

  ASSERT_TRUE(succeeded(velmo({"remove", "e2r-user"})));
  // `velmo remove` keeps the volume and the settings, so both are deleted by hand; otherwise the
  // note and the key found later could be the old ones and not those of the backup.
  podman_text({"volume", "rm", "vantro-e2r-user-data"});
  fs::remove_all(app_folder("e2r-user"));
  const ProcessResult restored = velmo({"restore", "e2r-user", folder.string()});
  ASSERT_TRUE(succeeded(restored));
  EXPECT_EQ(restored.out, "Putting back vantro-e2r-user-data ...\nE2R User is restored. Start it: velmo start e2r-user\n");
  ASSERT_TRUE(succeeded(velmo({"start", "e2r-user"})));
  EXPECT_EQ(podman_text({"exec", "vantro-e2r-user", "cat", "/data/note.txt"}), "kept");
  EXPECT_EQ(setting("e2r-user", "APP_KEY"), secret);

  // The user signs out and in again: the containers end with the session, the service comes
  // back on a new socket, and resume brings the app back through it.
  podman_text({"stop", "-t", "0", "vantro-e2r-user"});
  const ProcessResult restarted = restart_service();
  ASSERT_EQ(restarted.exit_code, 0) << restarted.out << restarted.err;
  // The stop went through Podman and not through velmo, and resume is given no app name: it has to
  // find for itself which app to start.
  const ProcessResult resumed = velmo({"resume"});
  ASSERT_TRUE(succeeded(resumed));
  EXPECT_EQ(resumed.out, "Starting E2R User with Podman ...\n" + waited_lines("E2R User", port));
  EXPECT_EQ(listening_addresses(port), std::vector<std::string>{address});

  const ProcessResult removed = velmo({"remove", "e2r-user"});
  ASSERT_TRUE(succeeded(removed));
  EXPECT_EQ(removed.out, "E2R User is removed. Its data volumes and settings are kept.\n");
  EXPECT_FALSE(container_exists("vantro-e2r-user"));
  EXPECT_FALSE(fs::exists(marker("e2r-user")));
}

}  // namespace
}  // namespace velmo::testing
