/*
 * Checks how an app update reads its inputs, decides and backs out, with no real container runtime
 * involved. The first two tests feed text to the volume table parser and the journal parser. The
 * others build a temporary home folder and a FakeWorld, script the runtime's answers by command
 * prefix, and then call choose_update or update_app. What they check is the returned choice or
 * message, the text written to the user, the commands that were run and whether the folder of the
 * previous version exists.
 */
#include "containers/app_update.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "containers/update_journal.h"
#include "containers/volume_copy.h"
#include "recipe/settings.h"
#include "site.h"
#include "support/fakes.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using testing::FakeRunner;
using testing::FakeWorld;
using testing::TempFolder;

TEST(VolumeSizes, PodmansTableOfVolumesIsReadAndTheOtherTablesAreNot) {
  // The containers table is a decoy: its header also has the words LOCAL VOLUMES, and its rows
  // also hold names and sizes. Only rows under the "Local Volumes space usage" heading may count.
  const std::string df =
      "Images space usage:\n\nREPOSITORY  TAG  IMAGE ID  CREATED  SIZE  SHARED SIZE  UNIQUE SIZE  CONTAINERS\n"
      "docker.io/x  1.0  abc  2 days ago  5.2GB  0B  5.2GB  1\n\n"
      "Containers space usage:\n\nCONTAINER ID  IMAGE  COMMAND  LOCAL VOLUMES  SIZE  CREATED  STATUS  NAMES\n"
      "abc  def  sh  1  12kB  1 day ago  Up  vantro-x\n\n"
      "Local Volumes space usage:\n\nVOLUME NAME    LINKS  SIZE\nvantro-a-data  1      0B\n"
      "vantro-b-data  1      12.29kB\nvantro-c-data  0      209.7MB\nvantro-d-data  2      1.2GB\nbroken  1  lots\n";
  const std::map<std::string, std::uint64_t> sizes = parse_volume_sizes(df);
  // Podman's units are decimal, so 12.29kB is 12290 bytes and 209.7MB is 209700000, not multiples
  // of 1024. An unused volume (0 links) and an empty one (0B) are still listed, while the row
  // "broken", whose size is no number, is left out without spoiling the rest.
  EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{
                       {"vantro-a-data", 0},
                       {"vantro-b-data", 12290},
                       {"vantro-c-data", 209700000},
                       {"vantro-d-data", 1200000000},
                   }));
}

TEST(UpdateJournalText, EveryFieldComesBackAndAForeignTextIsNone) {
  UpdateJournal journal;
  journal.phase = UpdatePhase::Copied;
  journal.label = "00aa11bb22cc33dd";
  journal.version = "0.2.0";
  // The journal holds one entry per line, so a line break inside the reason would read as the
  // start of another entry. It comes back as a space, which is what the check of the reason below
  // expects.
  journal.reason = "Probe stopped right after it was started.\nSee: velmo logs probe";
  journal.made = true;
  journal.containers = {{"vantro-probe", "vantro-probe.previous", "sha256:1"}, {"vantro-probe-db", "vantro-probe-db.previous", ""}};
  // The second volume has no kept name and no snapshot, and the second container above has no
  // image. Empty fields must come back empty and must not shift the fields after them.
  journal.volumes = {{"vantro-probe-data", "vantro-probe-data.previous", "ab", 12}, {"vantro-probe-db-data", "", "", 0}};
  journal.new_containers = {"vantro-probe-db", "vantro-probe"};
  const std::optional<UpdateJournal> back = parse_journal(journal_text(journal));
  // An ASSERT, not an EXPECT: it ends the test here, before the lines below dereference an empty
  // optional. The two size checks guard the indexing in the same way.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->phase, UpdatePhase::Copied);
  EXPECT_EQ(back->label, journal.label);
  EXPECT_EQ(back->reason, "Probe stopped right after it was started. See: velmo logs probe");
  EXPECT_TRUE(back->made);
  ASSERT_EQ(back->containers.size(), 2u);
  EXPECT_EQ(back->containers[1].kept_name, "vantro-probe-db.previous");
  EXPECT_EQ(back->containers[1].image, "");
  ASSERT_EQ(back->volumes.size(), 2u);
  EXPECT_EQ(back->volumes[0].bytes, 12u);
  EXPECT_EQ(back->volumes[1].snapshot, "");
  EXPECT_EQ(back->new_containers, journal.new_containers);
  // Each text breaks one rule: nothing at all, another format number, no phase line, an unknown
  // phase word, and a line that is no known entry after an otherwise good start. A journal is
  // taken whole or not at all.
  for (const char* foreign : {"", "velmo update journal 2\nphase done\n", "velmo update journal 1\nlabel x\n",
                              "velmo update journal 1\nphase sideways\n", "velmo update journal 1\nphase done\nodd\n"}) {
    EXPECT_FALSE(parse_journal(foreign)) << foreign;
  }
}

// Whether a start that finds containers of another recipe updates, by what the journal
// remembers of an earlier update and what the user said.
TEST(ChooseUpdate, ARememberedLabelIsTriedAgainOnlyOnTheUsersWord) {
  const Recipe recipe = testing::probe_recipe();
  struct Case {
    const char* name;
    std::optional<UpdatePhase> phase;  // of the journal, none: no journal
    bool same_label;
    bool same_version;
    StartOptions options;
    UpdateChoice choice;
    std::string line;  // written before the start goes on
  };
  // The cases use plain for resume, open and any start without a special wish, retry for "velmo
  // start", and update for "--update". The values are positional, so a new field in the middle of
  // StartOptions would silently change what they mean.
  const StartOptions plain;
  const StartOptions retry{true, false, true};
  const StartOptions update{true, true, true};
  // Both remembered phases hold back only the label they were written for. Failed gives way to
  // retry, whereas Held does not: it takes the update options, or another Velmo version, to move
  // on. Done never holds an update back, so it behaves like having no journal.
  const Case cases[] = {
      {"no journal", std::nullopt, true, true, plain, UpdateChoice::Update, ""},
      {"a kept version", UpdatePhase::Done, true, true, plain, UpdateChoice::Update, ""},
      {"failed, resume or open", UpdatePhase::Failed, true, true, plain, UpdateChoice::KeepPrevious,
       "Probe runs its previous version: its last update failed. To try it again: velmo start probe"},
      {"failed, velmo start", UpdatePhase::Failed, true, true, retry, UpdateChoice::Update,
       "The last update of Probe failed: it broke. Trying it again ..."},
      {"failed, another recipe since", UpdatePhase::Failed, false, true, plain, UpdateChoice::Update, ""},
      {"went back, velmo start", UpdatePhase::Held, true, true, retry, UpdateChoice::KeepPrevious,
       "Probe stays at the version you went back to. To update it: velmo start probe --update"},
      {"went back, --update", UpdatePhase::Held, true, true, update, UpdateChoice::Update, ""},
      {"went back, another Velmo since", UpdatePhase::Held, true, false, plain, UpdateChoice::Update, ""},
      {"went back, another recipe since", UpdatePhase::Held, false, true, plain, UpdateChoice::Update, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Home and world are made anew for each case, since a journal or an output line left from one
    // case would decide the next.
    TempFolder home;
    FakeWorld world;
    CoreContext context = world.context(home.path());
    auto settings = ensure_settings(home.path(), recipe, context.random);
    const std::vector<RunArguments> arguments = *app_run_arguments(recipe, settings->port, settings->text);
    if (c.phase) {
      UpdateJournal journal;
      journal.phase = *c.phase;
      // The label is worked out from the same run arguments that choose_update gets, so it matches
      // whatever the sample recipe contains. The fixed string is merely a label that differs from
      // it.
      journal.label = c.same_label ? update_label(arguments) : "ffffffffffffffff";
      journal.version = c.same_version ? std::string(site::version()) : "0.0.1";
      journal.reason = "it broke.";
      ASSERT_TRUE(write_journal(home.path(), recipe.id, journal));
    }
    // The container carries a label other than the one in the run arguments. This is what makes
    // the recipe count as changed; with an equal label the choice would be None, as in the last
    // part of this test.
    const Runtime runtime{"podman", "Podman", {{"vantro-probe", {"running", "0123456789abcdef"}}}};
    EXPECT_EQ(choose_update(context, runtime, recipe, arguments, c.options, false), c.choice);
    // Compared before choose_update is called a second time, so that the text is that of the first
    // call alone.
    EXPECT_EQ(world.output.text(), c.line.empty() ? "" : c.line + "\n");
    // Right after a cut-off update went back, the old version starts whatever was said.
    EXPECT_EQ(choose_update(context, runtime, recipe, arguments, update, true), UpdateChoice::KeepPrevious);
  }
  // A container made from the current recipe needs no update, and a remembered failure of
  // another one goes: the user put that recipe back.
  TempFolder home;
  FakeWorld world;
  CoreContext context = world.context(home.path());
  auto settings = ensure_settings(home.path(), recipe, context.random);
  const std::vector<RunArguments> arguments = *app_run_arguments(recipe, settings->port, settings->text);
  UpdateJournal failed;
  failed.phase = UpdatePhase::Failed;
  failed.label = "ffffffffffffffff";
  ASSERT_TRUE(write_journal(home.path(), recipe.id, failed));
  // The last entry of the run arguments is the app's own container, so its recipe_label makes
  // vantro-probe look freshly made from this recipe.
  const Runtime current{"podman", "Podman", {{"vantro-probe", {"running", arguments.back().recipe_label}}}};
  EXPECT_EQ(choose_update(context, current, recipe, arguments, plain, false), UpdateChoice::None);
  // The whole folder must be gone, not just the answer None: a journal left behind would still be
  // there for a later start to find.
  EXPECT_FALSE(std::filesystem::exists(previous_folder(home.path(), recipe.id)));
}

// Before anything changes: Docker cannot copy the data, and a disk without room for the
// copy refuses it; both name the option that updates without one.
TEST(UpdateRefusals, NoCopyOfTheDataNoUpdateUnlessTheUserSaysSo) {
  const Recipe recipe = testing::probe_recipe();
  // The %s sits in the fourth column, which is where posix_free reads the free kilobytes. The
  // sixth column, "/", becomes the name of the disk.
  const std::string df_line = "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/x 9000000 6000000 %s 67% /\n";
  struct Case {
    const char* name;
    std::string program;
    std::uint64_t free_kb;
    std::string message;
  };
  // The numbers of the full disk: 500MB is 500000000 bytes, which is 476 MB when divided by
  // 1048576 and rounded down. Two copies and the 2048 MB margin need about 3000 MB, 2800 MB are
  // free (2.7 GB), and the missing 200 MB are shown as 0.2 GB. Docker gets 0 free kilobytes, yet
  // its message must name the missing copy command and not the disk.
  const Case cases[] = {
      {"Docker", "docker", 0,
       "Probe was not updated: Docker has no command to copy an app's data volumes, so its data could not be kept for a "
       "way back. To update without a copy of the data (its previous containers are still kept, its data is not): "
       "velmo start probe --no-data-copy"},
      // 500 MB of data, twice on one disk for a moment, and the margin of 2 GB.
      {"a full disk", "podman", 2800 * 1024,
       "Probe was not updated: a copy of its data (476 MB) is kept until the new version answers, and only 2.7 GB "
       "are free on this disk. Free at least 0.2 GB more and try again, or update without a copy of the data (its "
       "previous containers are still kept, its data is not): velmo start probe --no-data-copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    FakeWorld world;
    CoreContext context = world.context(home.path());
    auto settings = ensure_settings(home.path(), recipe, context.random);
    std::vector<RunArguments> arguments = *app_run_arguments(recipe, settings->port, settings->text);
    Runtime runtime{c.program, c.program == "docker" ? "Docker" : "Podman", {{"vantro-probe", {"running", "0123456789abcdef"}}}};
    // Exit code 0 for every image and volume question means that the image and the volumes exist,
    // so neither a download nor an absent volume gets in the way of the refusal.
    world.runner.always(c.program + " image", {std::nullopt, CapturedOutput{"", "", 0}, std::nullopt});
    world.runner.always(c.program + " volume", {std::nullopt, CapturedOutput{"", "", 0}, std::nullopt});
    world.runner.reply("podman system df -v", "Local Volumes space usage:\n\nVOLUME NAME  LINKS  SIZE\nvantro-probe-data  1  500MB\n");
    world.runner.reply("podman info --format {{.Store.VolumePath}}", "/var/lib/containers/storage/volumes\n");
    std::string line = df_line;
    line.replace(line.find("%s"), 2, std::to_string(c.free_kb));
    // The volume store and the home folder both report the mount point "/", so they count as one
    // disk and the data needs room there twice.
    world.runner.reply("df -Pk /var/lib/containers/storage/volumes", line);
    world.runner.reply("df -Pk " + home.path().string(), line);
    Result<std::uint16_t> updated =
        update_app(context, runtime, recipe, arguments, settings->port, ReadAttempt{ReadStatus::Missing, {}, {}}, StartOptions{});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.message(), c.message);
    // The refusal has to come before the running app is touched: no container may have been
    // stopped or renamed by then.
    for (const std::string& call : world.runner.command_lines()) {
      EXPECT_FALSE(call.find(" stop ") != std::string::npos || call.find(" rename ") != std::string::npos) << call;
    }
    EXPECT_FALSE(std::filesystem::exists(previous_folder(home.path(), recipe.id)));
  }
}

// The host stops the wait for the new version (a cancelled job, a quit): the update fails
// and its way back still runs to the end, with no stop token on its calls.
TEST(UpdateStopped, AStoppedWaitGoesBackAllTheSame) {
  const std::string listing = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";
  const Recipe recipe = testing::probe_recipe();
  TempFolder home;
  FakeWorld world;
  CoreContext context = world.context(home.path());
  auto settings = ensure_settings(home.path(), recipe, context.random);
  std::vector<RunArguments> arguments = *app_run_arguments(recipe, settings->port, settings->text);
  Runtime runtime{"podman", "Podman", {{"vantro-probe", {"running", "0123456789abcdef"}}}};
  const FakeRunner::Reply ok{std::nullopt, CapturedOutput{"", "", 0}, 0};
  // Exit code 1 is Podman's way of saying that a volume does not exist, so this update has no data
  // to copy and the commands after the run stay few.
  world.runner.always("podman volume exists", {std::nullopt, CapturedOutput{"", "", 1}, std::nullopt});
  for (const char* prefix : {"podman inspect", "podman stop", "podman rename", "podman image exists", "podman rm",
                             "podman start", "podman run"}) {
    world.runner.always(prefix, ok);
  }
  // The same listing is given at every look: the old container already set aside under its kept
  // name, and the new one running under the app's name.
  world.runner.always(listing, {std::nullopt,
                                CapturedOutput{"vantro-probe.previous\texited\t\nvantro-probe\trunning\t\n", "", 0},
                                std::nullopt});
  world.probe_answers = {ProbeAnswer{false, 0}, ProbeAnswer{true, 200}};
  // The first probe gets no answer, so the wait sleeps, and the stop is requested from inside that
  // sleep. It therefore lands after the new container was started, when there is something to go
  // back from.
  world.on_sleep = [&] { world.stop.request_stop(); };
  Result<std::uint16_t> updated =
      update_app(context, runtime, recipe, arguments, settings->port, ReadAttempt{ReadStatus::Missing, {}, {}}, {});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.message(), "The update of Probe failed: Probe was started, but the wait for it to answer was "
                               "stopped.\nProbe runs as before, in its previous version. \"velmo start probe\" tries "
                               "the update again.");
  std::vector<std::string> way_back;
  bool after_run = false;
  for (const testing::RunnerCall& call : world.runner.calls()) {
    // The flag is raised only after this check, so the "run" call itself is not collected.
    // Listings are left out because they change nothing and their number does not matter here.
    if (after_run && call.command_line() != listing) way_back.push_back(call.command_line());
    after_run = after_run || call.arguments.front() == "run";
  }
  // The order counts: the new container holds the name vantro-probe, so it must be removed before
  // the old one can be renamed back to it.
  EXPECT_EQ(way_back, (std::vector<std::string>{"podman rm -f -v vantro-probe",
                                                "podman rename vantro-probe.previous vantro-probe"}));
}

}  // namespace
}  // namespace velmo
