// What the window is told of an update journal, from journals as the update writes them.
#include "logic/kept_version.h"

#include <gtest/gtest.h>

#include "containers/update_journal.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::desktop {
namespace {

using velmo::testing::TempFolder;

// A whole recipe, since kept_image takes the image only from a text that passes check_recipe. Its
// image name looks nothing like the "image ..." form of the fallback, so a result shows which of
// the two sources it came from.
const char* const kOldRecipe =
    "name: vantro-probe\nservices:\n  probe:\n    image: registry.example/probe:0.9\n"
    "    container_name: vantro-probe\n    ports:\n      - 127.0.0.1:${VANTRO_PORT}:8080\n"
    "x-velmo:\n  format: 1\n  id: probe\n  name: Probe\n  category: Test\n  summary: A test app.\n"
    "  port: 34567\n  ready: /\n  open: /\n";

// The cases start from this journal in the phase they need and change single fields of it.
UpdateJournal journal_in(UpdatePhase phase) {
  UpdateJournal journal;
  journal.phase = phase;
  journal.label = "abc";
  journal.version = "0.2.0";
  // The id has its prefix and more than 12 digits, so both cuts of kept_image show in the result.
  journal.containers = {{"vantro-probe", "vantro-probe.previous", "sha256:0123456789abcdef0123"}};
  // 3u << 20 is 3,145,728 bytes; with the 1,024 of the second volume, data_bytes comes to
  // 3,146,752.
  journal.volumes = {{"vantro-probe-data", "vantro-probe-data.previous", "d1", 3u << 20},
                     {"vantro-probe-cache", "vantro-probe-cache.previous", "d2", 1024}};
  return journal;
}

TEST(ReadKeptVersion, WhatEachJournalTellsTheWindow) {
  UpdateJournal not_copied = journal_in(UpdatePhase::Done);
  // The byte counts stay as they are, so the expected 0 proves that a volume is left out for its
  // empty snapshot and not for its size.
  for (KeptVolume& volume : not_copied.volumes) volume.snapshot.clear();
  UpdateJournal no_image = journal_in(UpdatePhase::Done);
  // This is the journal's only container, so the fallback finds no id either; the version is empty
  // while kept stays true.
  no_image.containers[0].image.clear();
  UpdateJournal failed = journal_in(UpdatePhase::Failed);
  failed.reason = "vantro-probe ended at once.";
  struct Case {
    const char* name;
    std::optional<UpdateJournal> journal;
    std::optional<std::string> old_recipe;
    std::optional<KeptVersion> told;
  };
  const Case cases[] = {
      {"no journal", std::nullopt, std::nullopt, std::nullopt},
      {"kept, with its old recipe", journal_in(UpdatePhase::Done), kOldRecipe,
       KeptVersion{true, "registry.example/probe:0.9", (3u << 20) + 1024, true, std::nullopt}},
      {"kept, a built-in app's image id", journal_in(UpdatePhase::Done), std::nullopt,
       KeptVersion{true, "image 0123456789ab", (3u << 20) + 1024, true, std::nullopt}},
      {"kept, an old recipe that no longer reads", journal_in(UpdatePhase::Done), "not: [a recipe",
       KeptVersion{true, "image 0123456789ab", (3u << 20) + 1024, true, std::nullopt}},
      {"kept without a copy of the data", not_copied, std::nullopt,
       KeptVersion{true, "image 0123456789ab", 0, false, std::nullopt}},
      {"kept, nothing known of its image", no_image, std::nullopt,
       KeptVersion{true, "", (3u << 20) + 1024, true, std::nullopt}},
      {"the last update failed", failed, kOldRecipe,
       KeptVersion{false, "", 0, false, "vantro-probe ended at once."}},
      {"the user went back", journal_in(UpdatePhase::Held), kOldRecipe, std::nullopt},
      {"an update under way", journal_in(UpdatePhase::Made), kOldRecipe, std::nullopt},
      {"a way back under way", journal_in(UpdatePhase::GoingBack), kOldRecipe, std::nullopt},
  };
  const Recipe probe = velmo::testing::probe_recipe();
  for (const Case& c : cases) {
    // A new folder for each case, so that no journal or old recipe of the case before is found.
    TempFolder home;
    if (c.journal) {
      ASSERT_TRUE(write_journal(home.path(), probe.id, *c.journal).ok()) << c.name;
    }
    if (c.old_recipe) {
      ASSERT_TRUE(keep_beside_journal(home.path(), probe.id, kKeptRecipe, c.old_recipe).ok()) << c.name;
    }
    EXPECT_EQ(read_kept_version(home.path(), probe), c.told) << c.name;
  }
}

TEST(ReadKeptVersion, AJournalThisVelmoCannotReadTellsNothing) {
  TempFolder home;
  const Recipe probe = velmo::testing::probe_recipe();
  // Written straight to the file, since write_journal takes an UpdateJournal and could not put
  // down a foreign text.
  home.write("apps/probe/previous/journal", "something else entirely\n");
  EXPECT_EQ(read_kept_version(home.path(), probe), std::nullopt);
}

}  // namespace
}  // namespace velmo::desktop
