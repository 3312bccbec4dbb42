// A backup of a running app and its restore into the same app made anew, against the real
// Podman's volume export and import.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

using BackupRestoreTest = PodmanWorld;

// Takes one app through start, backup, remove, restore and start, and checks that its data and
// settings survive. A note in the volume and the generated APP_KEY are recorded at the beginning
// and compared at the end. The order matters: restore is tried first while the volume still
// exists, where it must refuse, and again once volume and app folder are gone.
TEST_F(BackupRestoreTest, ARemovedAppWithoutDataGetsItsVolumeAndSettingsBack) {
  own_apps({"e2e-keep"});
  const int port = free_port();
  add_recipe("e2e-keep", simple_recipe("e2e-keep", "E2E Keep", port));
  ASSERT_TRUE(succeeded(velmo({"start", "e2e-keep"})));
  // /data lies in the app's volume, so this note can come back at the end only through the
  // exported archive.
  ASSERT_EQ(podman({"exec", "vantro-e2e-keep", "sh", "-c", "echo kept > /data/note.txt"}).exit_code, 0);
  const std::string settings = read_text(settings_file("e2e-keep"));
  const std::string key = setting("e2e-keep", "APP_KEY");

  const fs::path base = work.path() / "backups";
  const ProcessResult backed_up = velmo({"backup", "e2e-keep", base.string()});
  ASSERT_TRUE(succeeded(backed_up));
  // The last line names the folder: "{id}-{stamp}" inside the folder given.
  const std::string before = "E2E Keep is backed up in " + base.string() + "/";
  const std::string after = ". Keep the whole folder: it holds the app's data and its passwords.";
  const std::vector<std::string> lines = lines_of(backed_up.out);
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  // The size check comes before the suffix comparison and keeps the subtractions here and below
  // from wrapping around; it also guarantees a name that is not empty.
  ASSERT_TRUE(last.rfind(before, 0) == 0 && last.size() > before.size() + after.size() &&
              last.compare(last.size() - after.size(), after.size(), after) == 0)
      << backed_up.out;
  const std::string name = last.substr(before.size(), last.size() - before.size() - after.size());
  // "e2e-keep-" has 9 characters and the stamp 15, four of them digits after the last hyphen, so a
  // matching name has 24.
  EXPECT_TRUE(std::regex_match(name, std::regex("e2e-keep-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}"))) << name;
  const fs::path folder = base / name;
  EXPECT_EQ(backed_up.out,
            "Stopping E2E Keep for the copy ...\n"
            "Copying vantro-e2e-keep-data ...\n"
            "Starting E2E Keep with Podman ...\n" + waited_lines("E2E Keep", port) + last + "\n");
  EXPECT_TRUE(fs::is_regular_file(folder / "vantro-e2e-keep-data.tar"));
  EXPECT_EQ(read_text(folder / "settings.env"), settings);
  // The mask drops special bits such as set-group-ID, which a parent folder can pass on. Only the
  // owner may enter, since the backup holds passwords.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(inspect("vantro-e2e-keep", "{{.State.Status}}"), "running");

  ASSERT_TRUE(succeeded(velmo({"remove", "e2e-keep"})));
  // remove keeps the volume, which is what the refusal below depends on.
  ASSERT_EQ(podman({"volume", "exists", "vantro-e2e-keep-data"}).exit_code, 0);
  const ProcessResult refused = velmo({"restore", "e2e-keep", folder.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "velmo: E2E Keep still has data on this computer, in vantro-e2e-keep-data. A backup goes back only into "
            "an app without data, so nothing is written over. To replace the data: velmo remove e2e-keep, then "
            "\"podman volume rm vantro-e2e-keep-data\", then restore again.\n");

  podman_text({"volume", "rm", "vantro-e2e-keep-data"});
  // Deletes the settings as well, so the ones compared after the restore can only come from the
  // backup.
  fs::remove_all(app_folder("e2e-keep"));
  const ProcessResult restored = velmo({"restore", "e2e-keep", folder.string()});
  ASSERT_TRUE(succeeded(restored));
  EXPECT_EQ(restored.out, "Putting back vantro-e2e-keep-data ...\nE2E Keep is restored. Start it: velmo start e2e-keep\n");
  EXPECT_EQ(read_text(settings_file("e2e-keep")), settings);
  // restore puts back data and settings but makes no container; that is why the next start says
  // "Installing" and not "Starting".
  EXPECT_FALSE(container_exists("vantro-e2e-keep"));

  const ProcessResult started = velmo({"start", "e2e-keep"});
  ASSERT_TRUE(succeeded(started));
  EXPECT_EQ(started.out, "Installing E2E Keep with Podman ...\n" + waited_lines("E2E Keep", port));
  EXPECT_EQ(podman_text({"exec", "vantro-e2e-keep", "cat", "/data/note.txt"}), "kept");
  const std::string environment = inspect("vantro-e2e-keep", "{{json .Config.Env}}");
  // The closing quote is part of the search, so a longer value that merely begins with the key
  // does not match.
  EXPECT_NE(environment.find("\"APP_KEY=" + key + "\""), std::string::npos) << environment;
}

}  // namespace
}  // namespace velmo::testing
