// backup and restore over a scripted Podman, with real folders.
#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>

#include "commands/command_handlers.h"
#include "support/fakes.h"
#include "support/private_files.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using testing::FakeWorld;
using testing::TempFolder;

// Checks what the two commands say, which podman commands they send and what they leave on disk.
// Each test scripts answers by command text, runs the words through the dispatcher, then compares
// messages, output lines and files. Answers must be scripted before the run that uses them, and a
// second run in the same test needs its own listing answer. The clock is fixed, so the dated
// folder names can be written out in full.
const std::string kListing = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";


// Holds one fake world and one throwaway user folder per test. Members are destroyed in reverse
// order, so the context goes before the world it was made from, and the folder goes last.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder sits inside the temp folder, because the tests expect the default "Velmo
    // backups" folder beside it, in user.path().
    data = user.path() / ".vantro";
    context = world.context(data);
    context.catalogue.recipes = {testing::probe_with_helper()};
    // The value is 20269 days and 32700 seconds after the epoch, which is 09:05 UTC. The folder
    // names below end in 0905, so a name made in another time zone would not match.
    world.wall = std::chrono::system_clock::time_point(std::chrono::seconds(1751274300));  // 2025-06-30 09:05
  }
  // The words start with the command name, so words[1] is the app and words[2] the folder, as the
  // handlers index them.
  Outcome run(const Words& words) { return dispatch_command(context, words); }

  TempFolder user;
  std::filesystem::path data;
  FakeWorld world;
  CoreContext context;
};

TEST_F(BackupTest, DockerHasNoVolumeExport) {
  world.runner.reply_error(kListing, RunError::program_not_found());
  world.runner.reply("docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}", "");
  // Both commands must give the same sentence. The test creates no /x folder, so restore has to
  // report the engine before it complains about the folder.
  for (const Words& words : {Words{"backup", "probe"}, Words{"restore", "probe", "/x"}}) {
    world.runner.reply_error(kListing, RunError::program_not_found());
    world.runner.reply("docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}", "");
    EXPECT_EQ(run(words).message(), "Backups need Podman. Docker has no command to copy an app's data volumes.");
  }
}

TEST_F(BackupTest, NeverStartedAppHasNoData) {
  world.runner.reply(kListing, "");
  // The three parts are a run error, the result of a captured run and the exit code of an attached
  // run. The text has no volume name, so it answers for each volume. A lookup that fails to run
  // counts here as a missing volume, like exit code 1 in other tests.
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  EXPECT_EQ(run({"backup", "probe"}).message(), "Probe has no data on this computer yet.");
  // The refusal has to come before the dated folder is made, or an empty folder would look like a
  // backup.
  EXPECT_FALSE(std::filesystem::exists(user.path() / "Velmo backups"));
}

TEST_F(BackupTest, StoppedAppIsCopiedWithoutStoppingOrStarting) {
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\nSECRET=abc\n");
  // The fields follow the listing format: name, state, labels, split by tabs. The labels are empty
  // here, hence the tab before the line end.
  world.runner.reply(kListing, "vantro-probe\texited\t\n");
  world.runner.reply("podman volume exists vantro-probe-data", "");
  // Exit code 1 is Podman's answer for a volume that does not exist. The backup goes on with the
  // other volume.
  world.runner.reply("podman volume exists vantro-probe-db-data", "", 1);
  const std::filesystem::path folder = user.path() / "Velmo backups" / "probe-2025-06-30-0905";
  // The command text holds the full archive path, so this also fixes where the archive goes. The
  // fake answers with exit code 0 and writes no file.
  world.runner.reply_attached("podman volume export vantro-probe-data -o " + (folder / "vantro-probe-data.tar").string(), 0);
  ASSERT_TRUE(run({"backup", "probe"}));
  // The whole list is compared, so an extra line about stopping or starting the app would fail the
  // test.
  EXPECT_EQ(world.output.lines(), (std::vector<std::string>{
                                      "Copying vantro-probe-data ...",
                                      "Probe is backed up in " + folder.string() +
                                          ". Keep the whole folder: it holds the app's data and its passwords.",
                                  }));
  EXPECT_EQ(testing::read_text(folder / "settings.env"), "VANTRO_PORT=34567\nSECRET=abc\n");
  // Both the folder and the settings copy must be private, since the copy carries the SECRET line.
  EXPECT_EQ(testing::privacy_fault(folder), "");
  EXPECT_EQ(testing::privacy_fault(folder / "settings.env"), "");

  // A second backup in the same minute makes a folder of its own beside the first.
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\nSECRET=new\n");
  // The clock has not moved, so the same name comes out again and the suffix -2 keeps the two
  // apart.
  const std::filesystem::path second = user.path() / "Velmo backups" / "probe-2025-06-30-0905-2";
  world.runner.reply(kListing, "vantro-probe\texited\t\n");
  world.runner.reply("podman volume exists vantro-probe-data", "");
  world.runner.reply("podman volume exists vantro-probe-db-data", "", 1);
  world.runner.reply_attached(
      "podman volume export vantro-probe-data -o " + (second / "vantro-probe-data.tar").string(), 0);
  ASSERT_TRUE(run({"backup", "probe"}));
  // The changed secret must show up in the second folder alone; the first copy keeps abc.
  EXPECT_EQ(testing::read_text(folder / "settings.env"), "VANTRO_PORT=34567\nSECRET=abc\n");
  EXPECT_EQ(testing::read_text(second / "settings.env"), "VANTRO_PORT=34567\nSECRET=new\n");
  EXPECT_EQ(testing::privacy_fault(second), "");
}

TEST_F(BackupTest, RunningAppIsStoppedCopiedAndStartedAgain) {
  world.runner.reply(kListing, "vantro-probe\trunning\t\nvantro-probe-db\trunning\t\n");
  world.runner.always("podman volume exists", {std::nullopt, {"", "", 0}, {}});
  world.runner.reply("podman stop vantro-probe", "");
  world.runner.reply("podman stop vantro-probe-db", "");
  TempFolder target;
  // The exit code is in the third part because the export runs attached, while stop and start are
  // captured runs.
  world.runner.always("podman volume export", {std::nullopt, {}, 0});
  // Started again: the second detection sees the containers stopped.
  world.runner.reply(kListing, "vantro-probe\texited\t\nvantro-probe-db\texited\t\n");
  world.runner.always("podman start", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman rm", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman network", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman image exists", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman run", {std::nullopt, {}, 0});
  // The restart ends with a readiness check, and this answer with status 200 lets the ready line
  // be written.
  world.probe_answers = {ProbeAnswer{true, 200}};
  ASSERT_TRUE(run({"backup", "probe", target.path().string()}));
  const auto lines = world.output.lines();
  EXPECT_EQ(lines.front(), "Stopping Probe for the copy ...");
  EXPECT_EQ(lines[1], "Copying vantro-probe-data ...");
  EXPECT_EQ(lines[2], "Copying vantro-probe-db-data ...");
  // The ready line is second to last because backup_app restarts the app before it returns, and
  // backup_app_and_say writes its own sentence after that.
  EXPECT_EQ(lines[lines.size() - 2], "Probe is ready: http://127.0.0.1:34567/ui");
  // The folder word is the base, not the backup itself: a dated folder is still made inside it.
  EXPECT_TRUE(std::filesystem::is_directory(target.path() / "probe-2025-06-30-0905"));
}

// The export's own lines reach the host through the sink; an export that fails or is
// stopped part-way leaves no archive that could pass for a copy.
TEST_F(BackupTest, AFailedExportLeavesNoHalfArchive) {
  world.runner.reply(kListing, "vantro-probe\texited\t\n");
  world.runner.reply("podman volume exists vantro-probe-data", "");
  world.runner.reply("podman volume exists vantro-probe-db-data", "", 1);
  TempFolder target;
  const std::filesystem::path archive = target.path() / "probe-2025-06-30-0905" / "vantro-probe-data.tar";
  world.runner.reply_attached("podman volume export vantro-probe-data -o " + archive.string(), 125,
                              {{OutputStream::Error, "Error: no space left on device"}});
  // Plays the part of an export that dies midway, by putting a partial archive on disk during the
  // call. Without it, the check that the archive is gone would pass with nothing to remove.
  world.runner.on_call = [&](const testing::RunnerCall& call) {
    if (call.attached) target.write("probe-2025-06-30-0905/vantro-probe-data.tar", "the first half");
  };
  Outcome backed_up = run({"backup", "probe", target.path().string()});
  ASSERT_FALSE(backed_up);
  // The message names the command and volume but leaves out the -o path.
  EXPECT_EQ(backed_up.message(), "\"podman volume export vantro-probe-data\" failed (exit code 125).");
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_EQ(world.output.lines(),
            (std::vector<std::string>{"Copying vantro-probe-data ...", "Error: no space left on device"}));
  EXPECT_TRUE(world.runner.calls().back().to_sink);
}

TEST_F(BackupTest, RestoreRefusesBeforeWritingAnything) {
  TempFolder backup;
  backup.write("vantro-probe-data.tar", "tar");
  world.runner.reply(kListing, "");
  // One archive of two is present, so the folder is refused and the missing file is named.
  EXPECT_EQ(run({"restore", "probe", backup.path().string()}).message(),
            backup.path().string() + " is not a backup of Probe: vantro-probe-db-data.tar is missing.");

  backup.write("vantro-probe-db-data.tar", "tar");
  world.runner.reply(kListing, "");
  // With both archives in place the check moves on to the volumes. One is absent and one exists,
  // and a single existing volume is enough to refuse the whole restore.
  world.runner.reply("podman volume exists vantro-probe-data", "", 1);
  world.runner.reply("podman volume exists vantro-probe-db-data", "");
  EXPECT_EQ(run({"restore", "probe", backup.path().string()}).message(),
            "Probe still has data on this computer, in vantro-probe-db-data. A backup goes back only into an app "
            "without data, so nothing is written over. To replace the data: velmo remove probe, then \"podman volume "
            "rm vantro-probe-data vantro-probe-db-data\", then restore again.");
  // The recorded lines cover both refused runs, so neither may have created a volume.
  for (const std::string& line : world.runner.command_lines()) {
    EXPECT_FALSE(line.starts_with("podman volume create")) << line;
  }
}

TEST_F(BackupTest, RestorePutsVolumesAndSettingsBack) {
  TempFolder backup;
  backup.write("vantro-probe-data.tar", "tar");
  backup.write("vantro-probe-db-data.tar", "tar");
  backup.write("settings.env", "VANTRO_PORT=4000\n");
  world.runner.reply(kListing, "");
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman volume create", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman volume import", {std::nullopt, {}, 0});
  ASSERT_TRUE(run({"restore", "probe", backup.path().string()}));
  EXPECT_EQ(world.output.lines(), (std::vector<std::string>{
                                      "Putting back vantro-probe-data ...",
                                      "Putting back vantro-probe-db-data ...",
                                      "Probe is restored. Start it: velmo start probe",
                                  }));
  EXPECT_EQ(testing::read_text(data / "apps/probe/.env"), "VANTRO_PORT=4000\n");
  EXPECT_EQ(testing::privacy_fault(data / "apps/probe/.env"), "");
}

TEST_F(BackupTest, AFailedImportRemovesTheVolumeItFilledPartWay) {
  TempFolder backup;
  backup.write("vantro-probe-data.tar", "tar");
  backup.write("vantro-probe-db-data.tar", "tar");
  world.runner.reply(kListing, "");
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman volume create", {std::nullopt, {"", "", 0}, {}});
  // An attached run without an exit code stands for a process ended by a signal, which the message
  // below puts into words.
  world.runner.reply_attached("podman volume import -- vantro-probe-data " + (backup.path() / "vantro-probe-data.tar").string(),
                              std::nullopt);
  world.runner.reply("podman volume rm -f vantro-probe-data", "");
  Outcome restored = run({"restore", "probe", backup.path().string()});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.message(), "\"podman volume import vantro-probe-data\" failed (stopped by a signal).");
  // The removal being the last command shows that the second volume was not tried. A half-filled
  // volume left behind would make the next restore refuse because the app still has data.
  EXPECT_EQ(world.runner.command_lines().back(), "podman volume rm -f vantro-probe-data");
  EXPECT_FALSE(std::filesystem::exists(data / "apps/probe/.env"));
}

TEST_F(BackupTest, RestoreWithoutSettingsLeavesTheSettingsFileAlone) {
  TempFolder backup;
  backup.write("vantro-probe-data.tar", "tar");
  backup.write("vantro-probe-db-data.tar", "tar");
  // Settings on disk do not count as data: only existing volumes block a restore. The backup holds
  // no settings.env, so this file must survive unchanged.
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\n");
  world.runner.reply(kListing, "");
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman volume create", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman volume import", {std::nullopt, {}, 0});
  ASSERT_TRUE(run({"restore", "probe", backup.path().string()}));
  EXPECT_EQ(world.output.lines().back(), "Probe is restored. Start it: velmo start probe");
  EXPECT_EQ(testing::read_text(data / "apps/probe/.env"), "VANTRO_PORT=34567\n");
}

// Podman's export writes nothing here, so the test puts the archive where it would be.
TEST_F(BackupTest, ABackupMadeWhileAVolumeWasMissingRestores) {
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\n");
  world.runner.reply(kListing, "");
  world.runner.reply("podman volume exists vantro-probe-data", "");
  world.runner.reply("podman volume exists vantro-probe-db-data", "", 1);
  world.runner.always("podman volume export", {std::nullopt, {}, 0});
  ASSERT_TRUE(run({"backup", "probe"}));
  const std::filesystem::path folder = user.path() / "Velmo backups" / "probe-2025-06-30-0905";
  // The temporary stream closes at the end of the statement, so the archive is complete before
  // restore looks at it.
  std::ofstream(folder / "vantro-probe-data.tar") << "tar";

  // With the file gone, the last check can pass only if restore writes the settings again.
  std::filesystem::remove(data / "apps/probe/.env");
  world.runner.reply(kListing, "");
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman volume create", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman volume import", {std::nullopt, {}, 0});
  const Outcome restored = run({"restore", "probe", folder.string()});
  ASSERT_TRUE(restored) << restored.message();
  std::vector<std::string> imports;
  for (const std::string& line : world.runner.command_lines()) {
    if (line.starts_with("podman volume import")) imports.push_back(line);
  }
  // Exactly one import is expected, so the volume that was missing at backup time is skipped.
  EXPECT_EQ(imports, std::vector<std::string>{"podman volume import -- vantro-probe-data " +
                                              (folder / "vantro-probe-data.tar").string()});
  EXPECT_EQ(testing::read_text(data / "apps/probe/.env"), "VANTRO_PORT=34567\n");
}

// A folder word that looks like an option stays a path for Podman.
TEST_F(BackupTest, RestoreFromAFolderNamedLikeAnOption) {
  testing::TempFolder here;
  here.write("-o/vantro-probe-data.tar", "tar");
  here.write("-o/vantro-probe-db-data.tar", "tar");
  const std::filesystem::path before = std::filesystem::current_path();
  // The folder word is relative, so it resolves only while the process works inside this temp
  // folder.
  std::filesystem::current_path(here.path());
  world.runner.reply(kListing, "");
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman volume create", {std::nullopt, {"", "", 0}, {}});
  const std::filesystem::path option_like("-o");
  // The "--" ends Podman's options, so a path that begins with -o is read as the archive to
  // import.
  world.runner.reply_attached("podman volume import -- vantro-probe-data " + (option_like / "vantro-probe-data.tar").string(), 0);
  world.runner.reply_attached(
      "podman volume import -- vantro-probe-db-data " + (option_like / "vantro-probe-db-data.tar").string(), 0);
  const Outcome restored = run({"restore", "probe", "-o"});
  // Goes back before the assertion, because ASSERT_TRUE returns on failure and would leave later
  // tests in the temp folder.
  std::filesystem::current_path(before);
  ASSERT_TRUE(restored) << restored.message();
}

}  // namespace
}  // namespace velmo
