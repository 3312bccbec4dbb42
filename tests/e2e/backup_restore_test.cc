// A backup of a running app and its restore into the same app made anew, against the real
// Podman's volume export and import: a damaged copy is named and never put back, a whole one
// brings back every kind of file the volume held.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

using BackupRestoreTest = PodmanWorld;

// Takes one app through its whole cycle: start, fill the volume, back up, remove, try to restore,
// restore and start again. The settings and key read at the beginning are the reference for the
// checks at the end. The steps depend on each other: the first restore needs the old volume still
// there, the damaged ones need it gone, and the last needs the original backup folder untouched.
TEST_F(BackupRestoreTest, ARemovedAppWithoutDataGetsItsVolumeAndSettingsBack) {
  own_apps({"e2e-keep"});
  const int port = free_port();
  add_recipe("e2e-keep", simple_recipe("e2e-keep", "E2E Keep", port));
  ASSERT_TRUE(succeeded(velmo({"start", "e2e-keep"})));
  // Puts a plain file, a file with mode 600, a symbolic link and a named pipe in the volume, since
  // each needs something different from the archive. The && chain makes a failure of one step show
  // in the exit code.
  ASSERT_EQ(podman({"exec", "vantro-e2e-keep", "sh", "-c",
                    "echo kept > /data/note.txt && echo secret > /data/private && chmod 600 /data/private && "
                    "ln -s note.txt /data/link && mkfifo /data/pipe"})
                .exit_code,
            0);
  // Read now because the app's folder is deleted further down.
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
  // The strict length comparison makes sure the two fixed texts don't overlap and leave at least
  // one character between them; without it the subtraction that cuts out the name could wrap
  // around.
  ASSERT_TRUE(last.rfind(before, 0) == 0 && last.size() > before.size() + after.size() &&
              last.compare(last.size() - after.size(), after.size(), after) == 0)
      << backed_up.out;
  const std::string name = last.substr(before.size(), last.size() - before.size() - after.size());
  EXPECT_TRUE(std::regex_match(name, std::regex("e2e-keep-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}"))) << name;
  const fs::path folder = base / name;
  // Comparing the whole output also fixes the order: stop, copy, start again. The last line is
  // taken from the output because its stamp can't be known beforehand.
  EXPECT_EQ(backed_up.out,
            "Stopping E2E Keep for the copy ...\n"
            "Copying vantro-e2e-keep-data ...\n"
            "Starting E2E Keep with Podman ...\n" + waited_lines("E2E Keep", port) + last + "\n");
  EXPECT_TRUE(fs::is_regular_file(folder / "vantro-e2e-keep-data.tar"));
  EXPECT_EQ(read_text(folder / "settings.env"), settings);
  // Exactly owner-only access, as the folder holds the app's passwords.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(inspect("vantro-e2e-keep", "{{.State.Status}}"), "running");
  const ProcessResult whole = velmo({"backup", "check", folder.string()});
  EXPECT_TRUE(succeeded(whole));
  EXPECT_EQ(whole.out, folder.string() + " is whole: every file is as the backup of E2E Keep wrote it.\n");

  ASSERT_TRUE(succeeded(velmo({"remove", "e2e-keep"})));
  // Removing the app leaves its volume, which is what the next restore must trip over.
  ASSERT_EQ(podman({"volume", "exists", "vantro-e2e-keep-data"}).exit_code, 0);
  const ProcessResult refused = velmo({"restore", "e2e-keep", folder.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "velmo: E2E Keep still has data on this computer, in vantro-e2e-keep-data. A backup goes back only into "
            "an app without data, so nothing is written over. To replace the data: velmo remove e2e-keep, then "
            "\"podman volume rm vantro-e2e-keep-data\", then restore again.\n");

  // Volume and app folder both go, so that any volume or settings file found in the loop below
  // could only come from a refused restore.
  podman_text({"volume", "rm", "vantro-e2e-keep-data"});
  fs::remove_all(app_folder("e2e-keep"));

  // Damaged copies of the backup: the check names the archive, and restore refuses before it
  // makes any volume (Podman itself would fill part of one and fail with "unexpected EOF").
  const std::string archive = "vantro-e2e-keep-data.tar";
  const std::uintmax_t size = fs::file_size(folder / archive);
  // The damage is a plain function pointer, so its lambdas can't capture anything and get the
  // archive's size as an argument.
  struct Damage {
    const char* name;
    void (*damage)(const fs::path& file, std::uintmax_t size);
    std::string problem;
  };
  // The first case changes the length, the second keeps it, so only the checksum can reveal the
  // second. Halving rounds down in both the resize and the message: 10241 bytes would give 5120 in
  // each.
  const std::vector<Damage> damages = {
      {"cut in half", [](const fs::path& file, std::uintmax_t bytes) { fs::resize_file(file, bytes / 2); },
       archive + " is damaged: it has " + std::to_string(size / 2) + " bytes, the backup wrote " +
           std::to_string(size) + "."},
      {"one byte changed",
       [](const fs::path& file, std::uintmax_t) {
         // Opening for both reading and writing keeps the existing content; writing alone would
         // empty the file.
         std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
         bytes.seekg(600);  // well inside the archive, whose first entries are a few blocks each
         const char was = static_cast<char>(bytes.get());
         // Reading moved the position on by one, so it is set back to overwrite the same byte. XOR
         // with 1 always yields a different value.
         bytes.seekp(600);
         bytes.put(static_cast<char>(was ^ 1));
       },
       archive + " is damaged: its bytes differ from those the backup wrote (SHA-256)."},
  };
  for (std::size_t i = 0; i < damages.size(); ++i) {
    const Damage& d = damages[i];
    SCOPED_TRACE(d.name);
    // Each case damages its own copy, which leaves the original whole for the real restore.
    const fs::path copy = work.path() / ("damaged-" + std::to_string(i));
    fs::copy(folder, copy);
    d.damage(copy / archive, size);
    const ProcessResult check = velmo({"backup", "check", copy.string()});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.err, "velmo: " + copy.string() + " is damaged:\n  " + d.problem + "\n");
    const ProcessResult refused_damaged = velmo({"restore", "e2e-keep", copy.string()});
    EXPECT_EQ(refused_damaged.exit_code, 1);
    EXPECT_EQ(refused_damaged.err,
              "velmo: " + copy.string() + " is damaged, so nothing was put back:\n  " + d.problem + "\n");
    // Empty output shows that the refusal came before the "Putting back" line.
    EXPECT_EQ(refused_damaged.out, "");
    EXPECT_NE(podman({"volume", "exists", "vantro-e2e-keep-data"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(settings_file("e2e-keep")));
  }
  const ProcessResult restored = velmo({"restore", "e2e-keep", folder.string()});
  ASSERT_TRUE(succeeded(restored));
  EXPECT_EQ(restored.out, "Putting back vantro-e2e-keep-data ...\nE2E Keep is restored. Start it: velmo start e2e-keep\n");
  EXPECT_EQ(read_text(settings_file("e2e-keep")), settings);
  // Restore brings back data and settings but makes no container, which is why the start below
  // says "Installing" and not "Starting".
  EXPECT_FALSE(container_exists("vantro-e2e-keep"));

  const ProcessResult started = velmo({"start", "e2e-keep"});
  ASSERT_TRUE(succeeded(started));
  EXPECT_EQ(started.out, "Installing E2E Keep with Podman ...\n" + waited_lines("E2E Keep", port));
  EXPECT_EQ(podman_text({"exec", "vantro-e2e-keep", "cat", "/data/note.txt"}), "kept");
  // stat prints one line per path, so this checks both the mode and the kind of file; the pipe
  // must come back as a pipe.
  EXPECT_EQ(podman_text({"exec", "vantro-e2e-keep", "stat", "-c", "%a %F", "/data/private", "/data/pipe"}),
            "600 regular file\n644 fifo");
  EXPECT_EQ(podman_text({"exec", "vantro-e2e-keep", "readlink", "/data/link"}), "note.txt");
  EXPECT_EQ(podman_text({"exec", "vantro-e2e-keep", "cat", "/data/private"}), "secret");
  const std::string environment = inspect("vantro-e2e-keep", "{{json .Config.Env}}");
  // The quotes around the entry make the match cover the whole value, so a longer key that merely
  // begins the same would fail.
  EXPECT_NE(environment.find("\"APP_KEY=" + key + "\""), std::string::npos) << environment;
}

}  // namespace
}  // namespace velmo::testing
