// backup and restore over a scripted Podman, with real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/sha256.h"
#include "commands/command_handlers.h"
#include "containers/run_arguments.h"
#include "recipe/settings.h"
#include "support/fakes.h"
#include "support/private_files.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using testing::FakeWorld;
using testing::TempFolder;

// Drives the backup, backup check and restore commands through dispatch_command, with container
// commands answered by a scripted runner and files written to real temporary folders. A test
// queues the answers it expects to need, runs the command words, then compares the returned
// message, the printed lines, the files left on disk and sometimes the log of command lines.
// Answers given with reply are used up in order, while those given with always stay in force, so a
// second command in one test needs its container listing queued again. FakeVolumes joins in where
// the bytes of a volume matter, because the scripted answers alone move no data.
const std::string kListing = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";

// Podman's volumes as the fake runner sees them: an export writes the volume's bytes to the
// file after -o, an import takes the archive's bytes into the volume. Podman's own exports
// of an unchanged volume are byte for byte the same, and so are these.
struct FakeVolumes {
  // Keyed by volume name. Exporting a name that is not in the map adds it with no bytes and so
  // writes an empty archive, not an error.
  std::map<std::string, std::string> bytes;
  // Only an import looks here. An entry replaces the archive's bytes as the volume's new content,
  // which lets a test make the volume differ from what was imported.
  std::map<std::string, std::string> after_import = {};  // what an import leaves, where not the archive

  // The hook does only the file work; whether the command succeeded still comes from the scripted
  // answer. It holds a pointer to this object, so the object must outlive the commands run after
  // this call and must not be moved. It also replaces a hook set earlier.
  void serve(testing::FakeRunner& runner) {
    runner.on_call = [this](const testing::RunnerCall& call) {
      const std::vector<std::string>& a = call.arguments;
      // The words are volume, export, the volume's name, -o and the file, so the name is a[2] and
      // the target a[4].
      if (a.size() == 5 && a[0] == "volume" && a[1] == "export" && a[3] == "-o") {
        // The temporary stream closes at the end of the statement, so the archive is complete on
        // disk before the command appears to return. Binary mode keeps Windows from changing line
        // ends, which would alter the size and the hash.
        std::ofstream(a[4], std::ios::binary) << bytes[a[2]];
      }
      // An import has "--" before the volume's name, which moves the name to a[3], one place later
      // than in an export.
      if (a.size() == 5 && a[0] == "volume" && a[1] == "import" && a[2] == "--") {
        const auto changed = after_import.find(a[3]);
        bytes[a[3]] = changed != after_import.end() ? changed->second : testing::read_text(a[4]);
      }
    };
  }
};


// The members are destroyed in reverse order, so the context goes before the world it was made
// from, and the temporary folder goes last.
class BackupTest : public ::testing::Test {
 protected:
  // The data folder lies inside the temporary user folder, and a backup without a folder word
  // lands beside it in "Velmo backups". The sample recipe has two volumes, vantro-probe-data and
  // vantro-probe-db-data, which is why most tests script answers for both.
  void SetUp() override {
    data = user.path() / ".vantro";
    context = world.context(data);
    context.catalogue.recipes = {testing::probe_with_helper()};
    // Backup folders are named after this time down to the minute, so a test can write the full
    // path before the command runs. As the clock is set once, two backups in one test fall in the
    // same minute.
    world.wall = std::chrono::system_clock::time_point(std::chrono::seconds(1751274300));  // 2025-06-30 09:05
  }
  // The first word is the command's own name, so finding the handler is part of what runs here.
  Outcome run(const Words& words) { return dispatch_command(context, words); }

  TempFolder user;
  std::filesystem::path data;
  FakeWorld world;
  CoreContext context;
};

// Podman's listing reports that the program is missing, and Docker's then answers. The restore
// case names a folder that holds no backup, yet the message is about Docker, so the engine is
// settled before the folder is looked at.
TEST_F(BackupTest, DockerHasNoVolumeExport) {
  world.runner.reply_error(kListing, RunError::program_not_found());
  world.runner.reply("docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}", "");
  for (const Words& words : {Words{"backup", "probe"}, Words{"restore", "probe", "/x"}}) {
    world.runner.reply_error(kListing, RunError::program_not_found());
    world.runner.reply("docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}", "");
    EXPECT_EQ(run(words).message(), "Backups need Podman. Docker has no command to copy an app's data volumes.");
  }
}

TEST_F(BackupTest, NeverStartedAppHasNoData) {
  world.runner.reply(kListing, "");
  // The answer is matched by the start of the command line, so this one entry covers the question
  // for both volumes.
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  EXPECT_EQ(run({"backup", "probe"}).message(), "Probe has no data on this computer yet.");
  // A backup with nothing to copy must not leave an empty base folder behind.
  EXPECT_FALSE(std::filesystem::exists(user.path() / "Velmo backups"));
}

// No answer for a stop or a start is scripted, and the printed lines are compared as a whole, so a
// stop or start that announced itself would show. The lines also prove that only the volume that
// exists was copied.
TEST_F(BackupTest, StoppedAppIsCopiedWithoutStoppingOrStarting) {
  FakeVolumes volumes{{{"vantro-probe-data", "the data"}}};
  volumes.serve(world.runner);
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\nSECRET=abc\n");
  world.runner.reply(kListing, "vantro-probe\texited\t\n");
  world.runner.reply("podman volume exists vantro-probe-data", "");
  // Exit code 1 means the volume does not exist. It is left out of the backup and does not fail
  // it.
  world.runner.reply("podman volume exists vantro-probe-db-data", "", 1);
  const std::filesystem::path folder = user.path() / "Velmo backups" / "probe-2025-06-30-0905";
  // The scripted command holds the whole target path, so this also fixes the name of the backup
  // folder and of the archive in it.
  world.runner.reply_attached("podman volume export vantro-probe-data -o " + (folder / "vantro-probe-data.tar").string(), 0);
  ASSERT_TRUE(run({"backup", "probe"}));
  EXPECT_EQ(world.output.lines(), (std::vector<std::string>{
                                      "Copying vantro-probe-data ...",
                                      "Probe is backed up in " + folder.string() +
                                          ". Keep the whole folder: it holds the app's data and its passwords.",
                                  }));
  EXPECT_EQ(testing::read_text(folder / "settings.env"), "VANTRO_PORT=34567\nSECRET=abc\n");
  // An empty text means no fault was found. Both the folder and the settings file are tested,
  // since the settings carry the app's secret.
  EXPECT_EQ(testing::privacy_fault(folder), "");
  EXPECT_EQ(testing::privacy_fault(folder / "settings.env"), "");

  // A second backup in the same minute makes a folder of its own beside the first.
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\nSECRET=new\n");
  const std::filesystem::path second = user.path() / "Velmo backups" / "probe-2025-06-30-0905-2";
  world.runner.reply(kListing, "vantro-probe\texited\t\n");
  world.runner.reply("podman volume exists vantro-probe-data", "");
  world.runner.reply("podman volume exists vantro-probe-db-data", "", 1);
  world.runner.reply_attached(
      "podman volume export vantro-probe-data -o " + (second / "vantro-probe-data.tar").string(), 0);
  ASSERT_TRUE(run({"backup", "probe"}));
  // The secret was changed from abc to new between the two runs, so a second backup written into
  // the first folder would show up here.
  EXPECT_EQ(testing::read_text(folder / "settings.env"), "VANTRO_PORT=34567\nSECRET=abc\n");
  EXPECT_EQ(testing::read_text(second / "settings.env"), "VANTRO_PORT=34567\nSECRET=new\n");
  EXPECT_EQ(testing::privacy_fault(second), "");
}

// The listing is asked for twice: first it shows both containers running, which leads to the stop
// and the copy, then it shows them exited, which leads to the start. The two listing answers must
// be queued in that order.
TEST_F(BackupTest, RunningAppIsStoppedCopiedAndStartedAgain) {
  world.runner.reply(kListing, "vantro-probe\trunning\t\nvantro-probe-db\trunning\t\n");
  world.runner.always("podman volume exists", {std::nullopt, {"", "", 0}, {}});
  world.runner.reply("podman stop vantro-probe", "");
  world.runner.reply("podman stop vantro-probe-db", "");
  TempFolder target;
  FakeVolumes volumes{{{"vantro-probe-data", "data"}, {"vantro-probe-db-data", "db"}}};
  volumes.serve(world.runner);
  // An export runs attached, so its exit code is the last field of the answer. Commands whose
  // output is captured carry theirs inside the middle field, as in the lines around this one.
  world.runner.always("podman volume export", {std::nullopt, {}, 0});
  // Started again: the second detection sees the containers stopped, made from the current
  // recipe (one made from another would be updated).
  const Recipe recipe = testing::probe_with_helper();
  // The recipe label depends on the port and the text of the settings. It is worked out with the
  // same functions the program has, because a label written by hand would stop matching as soon as
  // the recipe or the settings changed.
  auto settings = ensure_settings(data, recipe, context.random);
  const auto arguments = app_run_arguments(recipe, settings->port, settings->text);
  std::string stopped;
  // Builds one listing line per container in the shape of kListing: name, state and labels, parted
  // by tabs. Podman's template prints a map as map[key:value], so the label has to be wrapped that
  // way to be found.
  for (const RunArguments& one : *arguments) stopped += one.container + "\texited\tmap[vantro.recipe:" + one.recipe_label + "]\n";
  world.runner.reply(kListing, stopped);
  // These broad answers let the start take whichever steps it needs. The test fixes the order of
  // the printed lines, not the exact commands of the start.
  world.runner.always("podman start", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman rm", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman network", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman image exists", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman run", {std::nullopt, {}, 0});
  world.probe_answers = {ProbeAnswer{true, 200}};
  ASSERT_TRUE(run({"backup", "probe", target.path().string()}));
  const auto lines = world.output.lines();
  EXPECT_EQ(lines.front(), "Stopping Probe for the copy ...");
  EXPECT_EQ(lines[1], "Copying vantro-probe-data ...");
  EXPECT_EQ(lines[2], "Copying vantro-probe-db-data ...");
  // The last line is the sentence that names the backup folder, written once backup_app has
  // returned. The line before it is therefore the last one from the start, which shows the app was
  // running again before success was reported.
  EXPECT_EQ(lines[lines.size() - 2], "Probe is ready: http://127.0.0.1:34567/ui");
  EXPECT_TRUE(std::filesystem::is_directory(target.path() / "probe-2025-06-30-0905"));
}

// The manifest records what went into the folder, and the folder is read back against it.
TEST_F(BackupTest, ABackupCarriesAManifestOfWhatItWrote) {
  FakeVolumes volumes{{{"vantro-probe-data", "the data"}, {"vantro-probe-db-data", "the db"}}};
  volumes.serve(world.runner);
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\n");
  user.write(".vantro/recipes/probe.yaml", "the recipe\n");
  // An empty listing means the app has no containers. The volumes alone are enough for a backup.
  world.runner.reply(kListing, "");
  world.runner.always("podman volume exists", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman volume export", {std::nullopt, {}, 0});
  ASSERT_TRUE(run({"backup", "probe"}));
  const std::filesystem::path folder = user.path() / "Velmo backups" / "probe-2025-06-30-0905";
  // The number after a volume's name is the archive's size in bytes: "the data" gives 8 and "the
  // db" gives 6. The recipe's hash covers the bytes of the recipe file in the data folder, and the
  // settings' hash covers the copied settings. The order of the lines matters, because the text is
  // compared whole.
  const std::string body = "velmo backup 1\n"
                           "app probe\n"
                           "recipe " + sha256_hex("the recipe\n") + "\n"
                           "image registry.example/probe:1.0\n"
                           "image registry.example/db:2.0\n"
                           "volume vantro-probe-data 8 " + sha256_hex("the data") + "\n"
                           "volume vantro-probe-db-data 6 " + sha256_hex("the db") + "\n"
                           "settings " + sha256_hex("VANTRO_PORT=34567\n") + "\n";
  // The last line holds the hash of all the text before it, including the line end of the settings
  // line, so a change to an earlier line no longer matches the sum.
  EXPECT_EQ(testing::read_text(folder / "manifest.txt"), body + "sum " + sha256_hex(body) + "\n");
  EXPECT_EQ(testing::privacy_fault(folder / "manifest.txt"), "");

  // A recipe that cannot be read is no reason to go without a backup.
  std::filesystem::remove(data / "recipes/probe.yaml");
  std::filesystem::remove(data / "apps/probe/.env");
  world.runner.reply(kListing, "");
  ASSERT_TRUE(run({"backup", "probe"}));
  const std::string second = testing::read_text(folder.string() + "-2/manifest.txt");
  // The line ends on both sides make sure a whole line is matched. An unreadable recipe is
  // recorded as a dash, while missing settings leave out their line altogether.
  EXPECT_NE(second.find("\nrecipe -\n"), std::string::npos) << second;
  EXPECT_EQ(second.find("\nsettings "), std::string::npos) << second;

  world.output = {};
  // This checks the first folder, whose recipe and settings have since been deleted from the data
  // folder. The check compares the backup with its own manifest, so that makes no difference.
  ASSERT_TRUE(run({"backup", "check", folder.string()}));
  EXPECT_EQ(world.output.lines(), std::vector<std::string>{folder.string() +
                                                           " is whole: every file is as the backup of Probe wrote it."});
}

// What lies on the disk is read again after the manifest is written: an archive that changed
// meanwhile (here while the next volume was exported) fails the backup and is named.
TEST_F(BackupTest, AnArchiveThatChangesOnTheDiskFailsTheBackup) {
  FakeVolumes volumes{{{"vantro-probe-data", "the data"}, {"vantro-probe-db-data", "the db"}}};
  volumes.serve(world.runner);
  // The hook is copied first because the next assignment replaces it. The new one calls the copy,
  // so exports still write their archives, and then does its damage.
  const auto serve = world.runner.on_call;
  TempFolder target;
  const std::filesystem::path folder = target.path() / "probe-2025-06-30-0905";
  world.runner.on_call = [&](const testing::RunnerCall& call) {
    serve(call);
    // The hook sees all commands, including short ones, so the size is tested before the third
    // word is read. The question whether the volume exists has the name in the same place and also
    // matches. What counts is the write during the second export, when the first archive is
    // already finished.
    if (call.arguments.size() > 2 && call.arguments[2] == "vantro-probe-db-data") {
      // The changed text has 8 bytes, just like "the data", so a comparison of sizes would miss it
      // and only the hash can tell.
      std::ofstream(folder / "vantro-probe-data.tar", std::ios::binary) << "the dat4";
    }
  };
  world.runner.reply(kListing, "");
  world.runner.always("podman volume exists", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman volume export", {std::nullopt, {}, 0});
  Outcome backed_up = run({"backup", "probe", target.path().string()});
  ASSERT_FALSE(backed_up);
  EXPECT_EQ(backed_up.message(), "The backup in " + folder.string() +
                                     " did not read back from the disk as it was written; make it again:\n"
                                     "  vantro-probe-data.tar is damaged: its bytes differ from those the backup wrote "
                                     "(SHA-256).");
}

// Each volume is made anew and filled, then Podman's copy of it must be its archive byte for
// byte; one that is not fails the restore, and every volume the restore made goes again.
TEST_F(BackupTest, RestoreChecksEachVolumeItFillsAgainstItsArchive) {
  FakeVolumes volumes{{{"vantro-probe-data", "the data"}, {"vantro-probe-db-data", "the db"}}};
  volumes.serve(world.runner);
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\n");
  world.runner.reply(kListing, "");
  // These two answers are used up by the backup. The restores below therefore get the standing
  // answer that no volume exists, which a restore needs before it will write.
  world.runner.reply("podman volume exists vantro-probe-data", "");
  world.runner.reply("podman volume exists vantro-probe-db-data", "");
  world.runner.always("podman volume export", {std::nullopt, {}, 0});
  ASSERT_TRUE(run({"backup", "probe"}));
  const std::filesystem::path folder = user.path() / "Velmo backups" / "probe-2025-06-30-0905";
  // With the old settings still in place, the later comparison would pass even if the restore had
  // put nothing back.
  std::filesystem::remove(data / "apps/probe/.env");

  struct Case {
    const char* name;
    std::map<std::string, std::string> after_import;
    std::string message;  // empty: restored
  };
  // In the second case the volume holds "the db and more" after its import while the archive holds
  // "the db", so the copy exported for comparison differs. The first volume came back correctly,
  // but it has to go as well.
  const std::vector<Case> cases = {
      {"both come back as they were", {}, ""},
      // Podman merges an import into what a volume already holds.
      {"the second one holds more than its archive",
       {{"vantro-probe-db-data", "the db and more"}},
       "vantro-probe-db-data did not come back as the backup holds it: Podman's copy of it differs from "
       "vantro-probe-db-data.tar. Nothing was put back."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.output = {};
    // Bytes left from an earlier case would make the read-back match even if an import had done
    // nothing.
    volumes.bytes.clear();
    volumes.after_import = c.after_import;
    // The runner's log keeps growing over the whole test, so the case remembers where its own
    // commands begin.
    const std::size_t before = world.runner.command_lines().size();
    world.runner.reply(kListing, "");
    world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
    world.runner.always("podman volume create", {std::nullopt, {"", "", 0}, {}});
    world.runner.always("podman volume import", {std::nullopt, {}, 0});
    world.runner.always("podman volume rm", {std::nullopt, {"", "", 0}, {}});
    const Outcome restored = run({"restore", "probe", folder.string()});
    std::vector<std::string> volume_calls;
    const std::vector<std::string> lines = world.runner.command_lines();
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i].starts_with("podman volume ") && !lines[i].starts_with("podman volume exists")) {
        // Cuts off the parts with paths. "podman volume export vantro-probe-data -o file" is cut
        // before -o, and "podman volume import -- vantro-probe-data file" becomes "podman volume
        // import". Where neither mark is found, substr keeps the whole line, as for create and rm.
        volume_calls.push_back(lines[i].substr(0, lines[i].find(" -o ")).substr(0, lines[i].find(" -- ")));
      }
    }
    // Each volume is created, filled and read back before the next one is created, so a bad copy
    // is noticed before more is written.
    std::vector<std::string> expected = {
        "podman volume create vantro-probe-data",    "podman volume import",
        "podman volume export vantro-probe-data",    "podman volume create vantro-probe-db-data",
        "podman volume import",                      "podman volume export vantro-probe-db-data",
    };
    if (c.message.empty()) {
      ASSERT_TRUE(restored) << restored.message();
      EXPECT_EQ(testing::read_text(data / "apps/probe/.env"), "VANTRO_PORT=34567\n");
      // The next case must begin without settings, or its test that none were put back would fail.
      std::filesystem::remove(data / "apps/probe/.env");
    } else {
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.message(), c.message);
      // The volumes go in the reverse of the order they were made in, and the settings are not
      // written after a failure.
      expected.push_back("podman volume rm vantro-probe-db-data");
      expected.push_back("podman volume rm vantro-probe-data");
      EXPECT_FALSE(std::filesystem::exists(data / "apps/probe/.env"));
    }
    EXPECT_EQ(volume_calls, expected);
    // The copies read back leave nothing in the app's folder.
    for (const auto& entry : std::filesystem::directory_iterator(data / "apps/probe")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".run-")) << entry.path();
    }
  }
}

// "check" is a word of the command and a valid app id. Without an app of that id it is always
// the check; with one, only a backup folder itself is checked, and everything else backs that
// app up as before.
TEST_F(BackupTest, TheWordCheckAndAnAppNamedCheck) {
  TempFolder backups;
  // The first line alone is enough for the folder to count as a backup, as only the file's
  // presence is looked at. The check then fails on the missing sum line, and that message proves
  // the check ran.
  backups.write("check-2025-06-30-0905/manifest.txt", "velmo backup 1\n");
  // A folder with volumes.txt but no manifest still counts as a backup folder. The word then means
  // the check even where an app has that id, and the answer is that the folder cannot be checked.
  backups.write("old/volumes.txt", "vantro-check-data\n");
  const std::string backup_folder = (backups.path() / "check-2025-06-30-0905").string();
  const std::string old_folder = (backups.path() / "old").string();
  const std::string damaged = backup_folder + " is damaged:\n  manifest.txt is damaged: its last line, the SHA-256 "
                                              "of the others, is missing.";
  // The second app gets a container and a volume of its own, so it shares neither with the probe
  // app in the same catalogue.
  Recipe named_check = testing::probe_recipe();
  named_check.id = "check";
  named_check.name = "Check";
  named_check.container = "vantro-check";
  named_check.mounts = {Mount{"vantro-check-data", "/data"}};
  struct Case {
    bool app_named_check;
    Words words;
    std::string message;  // of the check; "backup" where the app is backed up
  };
  const std::vector<Case> cases = {
      {false, {"backup", "check"}, "Usage: velmo backup check <folder>"},
      {false, {"backup", "check", backup_folder}, damaged},
      {false, {"backup", "check", backups.path().string()},
       backups.path().string() + " cannot be checked: it has no manifest.txt. A backup made by an older Velmo has "
                                 "none; restore still takes it, unchecked."},
      {false, {"backup", "check", "/no/such/folder"}, "/no/such/folder is not there."},
      {true, {"backup", "check"}, "backup"},
      {true, {"backup", "check", backups.path().string()}, "backup"},
      {true, {"backup", "check", backup_folder}, damaged},
      {true, {"backup", "check", old_folder}, old_folder + " cannot be checked: it has no manifest.txt. A backup made "
                                                          "by an older Velmo has none; restore still takes it, unchecked."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + (c.app_named_check ? " with an app named check" : ""));
    // A check leaves the scripted listing unused. A new world for each case keeps that answer, and
    // the command log, from reaching the next one.
    FakeWorld fresh;
    CoreContext here = fresh.context(data);
    here.catalogue.recipes = {testing::probe_recipe()};
    if (c.app_named_check) here.catalogue.recipes.push_back(named_check);
    // A backup asks Podman; a check asks nothing.
    fresh.runner.reply(kListing, "");
    fresh.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
    const Outcome outcome = dispatch_command(here, c.words);
    ASSERT_FALSE(outcome);
    if (c.message == "backup") {
      EXPECT_EQ(outcome.message(), "Check has no data on this computer yet.");
    } else {
      EXPECT_EQ(outcome.message(), c.message);
      // A check works from the folder's files alone, so it also runs where no container engine
      // answers.
      EXPECT_TRUE(fresh.runner.command_lines().empty());
    }
  }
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
  // The export is the only attached command here, so the half-written archive appears exactly when
  // the export runs, just before its exit code 125 is returned.
  world.runner.on_call = [&](const testing::RunnerCall& call) {
    if (call.attached) target.write("probe-2025-06-30-0905/vantro-probe-data.tar", "the first half");
  };
  Outcome backed_up = run({"backup", "probe", target.path().string()});
  ASSERT_FALSE(backed_up);
  EXPECT_EQ(backed_up.message(), "\"podman volume export vantro-probe-data\" failed (exit code 125).");
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_EQ(world.output.lines(),
            (std::vector<std::string>{"Copying vantro-probe-data ...", "Error: no space left on device"}));
  // The failed export is the last command in the log: nothing is started afterwards, since the app
  // was not running before. The flag shows that the export's output was sent to the sink.
  EXPECT_TRUE(world.runner.calls().back().to_sink);
}

// Covers two refusals: a folder that lacks one of the recipe's archives, and an app that still has
// data. In the second, one existing volume is enough. The message blames only that one, but its
// removal command lists both volumes.
TEST_F(BackupTest, RestoreRefusesBeforeWritingAnything) {
  TempFolder backup;
  backup.write("vantro-probe-data.tar", "tar");
  world.runner.reply(kListing, "");
  EXPECT_EQ(run({"restore", "probe", backup.path().string()}).message(),
            backup.path().string() + " is not a backup of Probe: vantro-probe-db-data.tar is missing.");

  backup.write("vantro-probe-db-data.tar", "tar");
  world.runner.reply(kListing, "");
  world.runner.reply("podman volume exists vantro-probe-data", "", 1);
  world.runner.reply("podman volume exists vantro-probe-db-data", "");
  EXPECT_EQ(run({"restore", "probe", backup.path().string()}).message(),
            "Probe still has data on this computer, in vantro-probe-db-data. A backup goes back only into an app "
            "without data, so nothing is written over. To replace the data: velmo remove probe, then \"podman volume "
            "rm vantro-probe-data vantro-probe-db-data\", then restore again.");
  // The log covers both attempts, so this shows that neither created a volume before refusing.
  for (const std::string& line : world.runner.command_lines()) {
    EXPECT_FALSE(line.starts_with("podman volume create")) << line;
  }
}

// A folder without a manifest is still accepted: the user is told it could not be checked, and the
// restore goes on. The settings file must come back private, as it can hold passwords.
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
                                      backup.path().string() + " has no manifest.txt, so it could not be checked (an "
                                                               "older Velmo made it). It goes back as it is.",
                                      "Putting back vantro-probe-data ...",
                                      "Putting back vantro-probe-db-data ...",
                                      "Probe is restored. Start it: velmo start probe",
                                  }));
  EXPECT_EQ(testing::read_text(data / "apps/probe/.env"), "VANTRO_PORT=4000\n");
  EXPECT_EQ(testing::privacy_fault(data / "apps/probe/.env"), "");
}

// A volume filled part-way, and every volume made before it, goes again: neither the next
// restore nor the app's next start finds part of a backup. Plain "volume rm": with -f Podman
// would take any container that uses the volume along with it.
TEST_F(BackupTest, AFailedImportRemovesEveryVolumeItMade) {
  TempFolder backup;
  backup.write("vantro-probe-data.tar", "tar");
  backup.write("vantro-probe-db-data.tar", "tar");
  world.runner.reply(kListing, "");
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman volume create", {std::nullopt, {"", "", 0}, {}});
  world.runner.reply_attached("podman volume import -- vantro-probe-data " + (backup.path() / "vantro-probe-data.tar").string(),
                              0);
  // An attached run without an exit code stands for a process ended by a signal, which is where
  // the words in the expected message come from.
  world.runner.reply_attached(
      "podman volume import -- vantro-probe-db-data " + (backup.path() / "vantro-probe-db-data.tar").string(),
      std::nullopt);
  world.runner.reply("podman volume rm vantro-probe-db-data", "");
  world.runner.reply("podman volume rm vantro-probe-data", "");
  Outcome restored = run({"restore", "probe", backup.path().string()});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.message(), "\"podman volume import vantro-probe-db-data\" failed (stopped by a signal).");
  const std::vector<std::string> lines = world.runner.command_lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"podman volume rm vantro-probe-db-data", "podman volume rm vantro-probe-data"}));
  EXPECT_FALSE(std::filesystem::exists(data / "apps/probe/.env"));
  // This marker file is what makes a later start refuse. It may go only once the volumes the
  // restore made are gone.
  EXPECT_FALSE(std::filesystem::exists(data / "apps/probe/restoring")) << "everything it made is gone";

  // A volume that will not go (something uses it) is named, with the command to remove it.
  world.runner.reply(kListing, "");
  // The first import fails this time, so the second volume is never made and only one removal is
  // tried. That removal fails too, and the message joins both problems with the command the user
  // has to run.
  world.runner.reply_attached("podman volume import -- vantro-probe-data " + (backup.path() / "vantro-probe-data.tar").string(),
                              1);
  world.runner.reply("podman volume rm vantro-probe-data", "", 2, "Error: volume is being used");
  EXPECT_EQ(run({"restore", "probe", backup.path().string()}).message(),
            "\"podman volume import vantro-probe-data\" failed (exit code 1).\nvantro-probe-data holds part of the "
            "backup and could not be removed. Remove it before the app starts: podman volume rm vantro-probe-data");
  // The marker has to stay while a part-filled volume remains, or the app could start on
  // incomplete data.
  EXPECT_TRUE(std::filesystem::exists(data / "apps/probe/restoring")) << "part of the backup stays";
}

// A restore cut off in the middle (the program ended) leaves its marker: no start uses the
// half-filled volume, and the next restore takes out the volumes it names, the app's alone.
TEST_F(BackupTest, ACutOffRestoreStopsTheStartAndIsTakenOutByTheNextRestore) {
  TempFolder backup;
  backup.write("vantro-probe-data.tar", "tar");
  backup.write("vantro-probe-db-data.tar", "tar");
  // The marker's first line is the backup folder, which the refused start repeats in its advice.
  // The lines after it name volumes. The last one belongs to no volume of this recipe and stands
  // for a name the restore must leave alone.
  user.write(".vantro/apps/probe/restoring", backup.path().string() + "\nvantro-probe-data\nvantro-other-data\n");
  world.runner.reply(kListing, "");
  Outcome started = run({"start", "probe"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.message(), "A restore of Probe was cut off before it ended, so its data is only partly back and "
                               "Probe is not started on it. Put the backup back again: velmo restore probe " +
                                   backup.path().string());

  world.runner.reply(kListing, "");
  // The two single answers are used first: the volume exists, then it is removed. After that the
  // standing answer says no volume exists, so the restore finds the app without data and may go
  // on.
  world.runner.reply("podman volume exists vantro-probe-data", "");
  world.runner.reply("podman volume rm vantro-probe-data", "");
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman volume create", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman volume import", {std::nullopt, {}, 0});
  ASSERT_TRUE(run({"restore", "probe", backup.path().string()}));
  EXPECT_EQ(world.output.lines().front(), "A restore of Probe was cut off before it ended; the part of a backup it had "
                                          "put back goes first (vantro-probe-data).");
  const std::vector<std::string> lines = world.runner.command_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "podman volume rm vantro-probe-data"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "podman volume rm vantro-other-data"), lines.end());
  EXPECT_FALSE(std::filesystem::exists(data / "apps/probe/restoring"));
}

// A settings file in the data folder does not count as data, so it does not block the restore. As
// the backup has no settings.env, the present port must remain.
TEST_F(BackupTest, RestoreWithoutSettingsLeavesTheSettingsFileAlone) {
  TempFolder backup;
  backup.write("vantro-probe-data.tar", "tar");
  backup.write("vantro-probe-db-data.tar", "tar");
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\n");
  world.runner.reply(kListing, "");
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman volume create", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman volume import", {std::nullopt, {}, 0});
  ASSERT_TRUE(run({"restore", "probe", backup.path().string()}));
  EXPECT_EQ(world.output.lines().back(), "Probe is restored. Start it: velmo start probe");
  EXPECT_EQ(testing::read_text(data / "apps/probe/.env"), "VANTRO_PORT=34567\n");
}

// Only one of the recipe's two volumes exists when the backup is made. The backup's own record of
// its volumes lets the restore accept the absent archive, where a folder with no such record is
// refused for the same gap.
TEST_F(BackupTest, ABackupMadeWhileAVolumeWasMissingRestores) {
  FakeVolumes volumes{{{"vantro-probe-data", "the data"}}};
  volumes.serve(world.runner);
  user.write(".vantro/apps/probe/.env", "VANTRO_PORT=34567\n");
  world.runner.reply(kListing, "");
  world.runner.reply("podman volume exists vantro-probe-data", "");
  world.runner.reply("podman volume exists vantro-probe-db-data", "", 1);
  world.runner.always("podman volume export", {std::nullopt, {}, 0});
  ASSERT_TRUE(run({"backup", "probe"}));
  const std::filesystem::path folder = user.path() / "Velmo backups" / "probe-2025-06-30-0905";
  // Emptied so that the copy read back during the restore can only hold what the import put there.
  volumes.bytes.clear();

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
  // Comparing the whole list shows that there was exactly one import and that nothing was tried
  // for the volume the backup does not hold.
  EXPECT_EQ(imports, std::vector<std::string>{"podman volume import -- vantro-probe-data " +
                                              (folder / "vantro-probe-data.tar").string()});
  EXPECT_EQ(testing::read_text(data / "apps/probe/.env"), "VANTRO_PORT=34567\n");
}

// A folder word that looks like an option stays a path for Podman.
TEST_F(BackupTest, RestoreFromAFolderNamedLikeAnOption) {
  testing::TempFolder here;
  here.write("-o/vantro-probe-data.tar", "tar");
  here.write("-o/vantro-probe-db-data.tar", "tar");
  // The current folder belongs to the whole process, so the old one is kept for the tests that run
  // after this one.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(here.path());
  world.runner.reply(kListing, "");
  world.runner.always("podman volume exists", {RunError::failed("no"), {}, {}});
  world.runner.always("podman volume create", {std::nullopt, {"", "", 0}, {}});
  const std::filesystem::path option_like("-o");
  // The relative path starts with -o, which Podman would read as an option if "--" did not come
  // before it. Joining it as a path gives the separator of the platform the test runs on.
  world.runner.reply_attached("podman volume import -- vantro-probe-data " + (option_like / "vantro-probe-data.tar").string(), 0);
  world.runner.reply_attached(
      "podman volume import -- vantro-probe-db-data " + (option_like / "vantro-probe-db-data.tar").string(), 0);
  const Outcome restored = run({"restore", "probe", "-o"});
  // Set back before the assertion, because a failed ASSERT leaves the test at once and would keep
  // the process in a temporary folder that is about to be removed.
  std::filesystem::current_path(before);
  ASSERT_TRUE(restored) << restored.message();
}

}  // namespace
}  // namespace velmo
