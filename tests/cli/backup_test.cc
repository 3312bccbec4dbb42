// backup, backup check and restore as the velmo process, against a scripted podman whose
// export writes its archive the way Podman does (readable by everyone), the same bytes for
// every export of the volume.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "commands/backup_stamp.h"
#include "support/fake_podman.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// Bytes enough that half of them is still an archive's worth of blocks.
const std::string kArchive = std::string(1024, 'v') + std::string(1024, '\0');

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 0777;
}

class BackupProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write("recipes/probe.yaml", probe_recipe_text(34999, /*with_cache_volume=*/true));
    home.write("apps/probe/.env", "VANTRO_PORT=34999\nSECRET=abc\n");
    // The archive as the runtime leaves it, readable by everyone.
    const FakePodman::Answer exported = FakePodman::Answer::output("").writing("{arg5}", kArchive);
    // The cache volume was never made: the app had not written there yet.
    podman.listing({})
        .on("volume exists vantro-probe-data", FakePodman::Answer::output("").counted(1))
        .on_prefix("volume exists ", FakePodman::Answer::failure(1))
        .on_prefix("volume export vantro-probe-data -o ", exported)
        .on("volume create vantro-probe-data", FakePodman::Answer::output("vantro-probe-data\n"))
        .on("volume import -- vantro-probe-data -o/vantro-probe-data.tar", FakePodman::Answer::output(""))
        .on_prefix("volume import -- vantro-probe-data ", FakePodman::Answer::output(""));
  }
  // The folder that the last line of a backup's output names.
  static std::filesystem::path backup_folder(const ProcessResult& backup) {
    const std::string said = backup.out.substr(backup.out.rfind(" is backed up in ") + 17);
    return said.substr(0, said.find(". Keep the whole folder"));
  }
  // The calls podman got after the first `since` ones.
  std::vector<std::string> calls_since(std::size_t since) const {
    const std::vector<std::string> calls = podman.calls();
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(std::min(since, calls.size())),
                                    calls.end());
  }
  // velmo run from the folder given.
  ProcessResult velmo_in(const std::filesystem::path& folder, const std::vector<std::string>& words) {
    std::vector<std::string> arguments = {"-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"", VELMO_BINARY,
                                          folder.string()};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return run_process("/bin/sh", arguments,
                       velmo_environment_with_path(home.path(), bin.path().string() + ":/bin:/usr/bin"));
  }

  TempFolder home;
  TempFolder bin;
  TempFolder shared;  // a folder others can write to
  FakePodman podman{bin.path()};
};

TEST_F(BackupProcessTest, ABackupMakesItsOwnPrivateFolderAndRestoresFromAnyName) {
  // Someone else made the folders of this minute and the next, with a link to the user's
  // file where the settings would go.
  TempFolder users_own;
  const std::filesystem::path victim = users_own.write("notes.txt", "mine");
  const auto now = std::chrono::system_clock::now();
  for (const auto when : {now, now + std::chrono::minutes(1)}) {
    const std::filesystem::path taken = shared.path() / ("probe-" + backup_stamp(when));
    std::filesystem::create_directory(taken);
    std::filesystem::create_symlink(victim, taken / "settings.env");
  }

  const ProcessResult backup = velmo_in(shared.path(), {"backup", "probe", shared.path().string()});
  ASSERT_EQ(backup.exit_code, 0) << backup.err;
  EXPECT_EQ(read_text(victim), "mine");
  const std::filesystem::path folder = backup_folder(backup);
  EXPECT_TRUE(folder.filename().string().ends_with("-2")) << folder;
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "vantro-probe-data.tar"), 0600u);
  EXPECT_EQ(mode_of(folder / "settings.env"), 0600u);
  EXPECT_EQ(read_text(folder / "settings.env"), "VANTRO_PORT=34999\nSECRET=abc\n");

  // Restored from a folder whose name Podman could take for an option, into an app without
  // data; the volume that was missing at backup time is left for the next start to make.
  std::filesystem::rename(folder, shared.path() / "-o");
  std::filesystem::remove(home.path() / "apps/probe/.env");
  const ProcessResult restore = velmo_in(shared.path(), {"restore", "probe", "-o"});
  ASSERT_EQ(restore.exit_code, 0) << restore.err;
  EXPECT_EQ(restore.out, "Putting back vantro-probe-data ...\nProbe is restored. Start it: velmo start probe\n");
  EXPECT_EQ(restore.err, "");
  EXPECT_EQ(read_text(home.path() / "apps/probe/.env"), "VANTRO_PORT=34999\nSECRET=abc\n");
}

void replace_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A damaged backup is named by the check and refused by restore before Podman is asked about
// any volume; a backup from before manifests still goes back, unchecked, as it always did.
TEST_F(BackupProcessTest, DamagedBackupsAreNamedAndNeverPutBack) {
  const ProcessResult backup = velmo_in(shared.path(), {"backup", "probe", shared.path().string()});
  ASSERT_EQ(backup.exit_code, 0) << backup.err;
  const std::filesystem::path good = backup_folder(backup);
  const ProcessResult whole = velmo_in(shared.path(), {"backup", "check", good.string()});
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.out, good.string() + " is whole: every file is as the backup of Probe wrote it.\n");

  const std::string archive = "vantro-probe-data.tar";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    std::string problem;  // the line under the folder's; empty: the backup has no manifest
  };
  const std::vector<Case> cases = {
      {"the archive cut in half",
       [&](const std::filesystem::path& f) { std::filesystem::resize_file(f / archive, kArchive.size() / 2); },
       archive + " is damaged: it has 1024 bytes, the backup wrote 2048."},
      {"one byte of the archive changed",
       [&](const std::filesystem::path& f) {
         std::string bytes = kArchive;
         bytes[1500] = '\x01';
         replace_file(f / archive, bytes);
       },
       archive + " is damaged: its bytes differ from those the backup wrote (SHA-256)."},
      {"the archive missing", [&](const std::filesystem::path& f) { std::filesystem::remove(f / archive); },
       archive + " is missing."},
      // Opened as a file, a FIFO would hold the check until someone wrote to it.
      {"a FIFO in place of the archive",
       [&](const std::filesystem::path& f) {
         std::filesystem::remove(f / archive);
         ::mkfifo((f / archive).c_str(), 0600);
       },
       archive + " could not be read: it is not a plain file"},
      {"the settings changed",
       [](const std::filesystem::path& f) { replace_file(f / "settings.env", "VANTRO_PORT=1\n"); },
       "settings.env is damaged: its bytes differ from those the backup wrote (SHA-256)."},
      {"a digest of the manifest edited by hand",
       [](const std::filesystem::path& f) {
         std::string text = read_text(f / "manifest.txt");
         const std::size_t volume = text.find("volume vantro-probe-data 2048 ") + 30;
         text[volume] = text[volume] == '0' ? '1' : '0';
         replace_file(f / "manifest.txt", text);
       },
       "manifest.txt is damaged: its lines were changed after the backup wrote them."},
      {"the manifest cut off",
       [](const std::filesystem::path& f) {
         const std::string text = read_text(f / "manifest.txt");
         replace_file(f / "manifest.txt", text.substr(0, text.size() / 2));
       },
       "manifest.txt is damaged: its last line, the SHA-256 of the others, is missing."},
      {"made before backups had a manifest",
       [](const std::filesystem::path& f) { std::filesystem::remove(f / "manifest.txt"); }, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = shared.path() / ("case-" + std::to_string(++n));
    std::filesystem::copy(good, folder);
    c.damage(folder);
    const ProcessResult check = velmo_in(shared.path(), {"backup", "check", folder.string()});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.out, "");
    const std::size_t before = podman.calls().size();
    const ProcessResult restore = velmo_in(shared.path(), {"restore", "probe", folder.string()});
    if (c.problem.empty()) {
      EXPECT_EQ(check.err, "velmo: " + folder.string() + " cannot be checked: it has no manifest.txt. A backup made "
                                                         "by an older Velmo has none; restore still takes it, unchecked.\n");
      EXPECT_EQ(restore.exit_code, 0) << restore.err;
      EXPECT_EQ(restore.out, folder.string() + " has no manifest.txt, so it could not be checked (an older Velmo "
                                               "made it). It goes back as it is.\n"
                                               "Putting back vantro-probe-data ...\n"
                                               "Probe is restored. Start it: velmo start probe\n");
      continue;
    }
    EXPECT_EQ(check.err, "velmo: " + folder.string() + " is damaged:\n  " + c.problem + "\n");
    EXPECT_EQ(restore.exit_code, 1);
    EXPECT_EQ(restore.err,
              "velmo: " + folder.string() + " is damaged, so nothing was put back:\n  " + c.problem + "\n");
    EXPECT_EQ(calls_since(before), std::vector<std::string>{kListingArguments});
  }
}

}  // namespace
}  // namespace velmo::testing
