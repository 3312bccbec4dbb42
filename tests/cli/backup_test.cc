// backup and restore as the velmo process, against a scripted podman whose export writes
// its archive the way Podman does (readable by everyone).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "commands/backup_stamp.h"
#include "support/fake_podman.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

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
    const FakePodman::Answer exported = FakePodman::Answer::output("").writing("{arg5}", "data");
    // The cache volume was never made: the app had not written there yet.
    podman.listing({})
        .on("volume exists vantro-probe-data", FakePodman::Answer::output("").counted(1))
        .on_prefix("volume exists ", FakePodman::Answer::failure(1))
        .on_prefix("volume export vantro-probe-data -o ", exported)
        .on("volume create vantro-probe-data", FakePodman::Answer::output("vantro-probe-data\n"))
        .on("volume import -- vantro-probe-data -o/vantro-probe-data.tar", FakePodman::Answer::output(""));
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
  const std::string said = backup.out.substr(backup.out.rfind("Probe is backed up in ") + 22);
  const std::filesystem::path folder = said.substr(0, said.find(". Keep the whole folder"));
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
  EXPECT_EQ(read_text(home.path() / "apps/probe/.env"), "VANTRO_PORT=34999\nSECRET=abc\n");
}

}  // namespace
}  // namespace velmo::testing
