// The manifest's lines: what a backup writes is read back as it was, and a text that a backup
// did not write is refused, even where its last line is the right SHA-256 of the others.
#include "commands/backup_manifest.h"

#include <gtest/gtest.h>

#include "base/sha256.h"

namespace velmo {
namespace {

// Ends the body with a matching sum, so that a refusal comes from the lines themselves and not
// from the sum check. The body must end in a line feed.
std::string with_sum(const std::string& body) { return body + "sum " + sha256_hex(body) + "\n"; }

// Has the form of a digest, which is enough: parse_manifest recomputes only the sum. Parentheses
// matter here, as braces would make a string of two characters.
const std::string kDigest(64, 'a');

TEST(BackupManifestTest, WhatABackupWritesReadsBackAsItWas) {
  BackupManifest manifest;
  manifest.app = "probe";
  manifest.recipe_sha256 = std::string(kUnknownDigest);
  manifest.images = {"registry.example/probe:1.0", "registry.example/db:2.0"};
  // The sizes are the two ends of the range: the largest 64-bit unsigned value and 0.
  manifest.archives = {{"vantro-probe-data", 18446744073709551615u, kDigest}, {"vantro-probe-db", 0, kDigest}};
  manifest.settings_sha256 = kDigest;
  Result<BackupManifest> read = parse_manifest(manifest_text(manifest));
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->app, "probe");
  EXPECT_EQ(read->recipe_sha256, "-");
  EXPECT_EQ(read->images, manifest.images);
  // Stops the test on a wrong count, before the elements are indexed below.
  ASSERT_EQ(read->archives.size(), 2u);
  EXPECT_EQ(read->archives[0].bytes, 18446744073709551615u);
  EXPECT_EQ(read->archives[1].volume, "vantro-probe-db");
  EXPECT_EQ(read->settings_sha256, kDigest);
}

TEST(BackupManifestTest, TextsABackupDidNotWriteAreRefused) {
  const std::string head = "velmo backup 1\napp probe\nrecipe " + kDigest + "\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {with_sum("velmo backup 2\napp probe\n"),
       "manifest.txt is of a newer backup format (\"velmo backup 2\") than this Velmo knows; a newer Velmo can check "
       "it."},
      {with_sum(head + "volume ../../home/you/.ssh/id 10 " + kDigest + "\n"),
       "manifest.txt is damaged: line 4 is not one a backup writes."},
      {with_sum(head + "settings " + kDigest + "\nvolume vantro-probe-data 10 " + kDigest + "\n"),
       "manifest.txt is damaged: line 5 is not one a backup writes."},
      {with_sum(head + "volume vantro-probe-data +10 " + kDigest + "\n"),
       "manifest.txt is damaged: line 4 is not one a backup writes."},
      {with_sum(head + "app other\n"), "manifest.txt is damaged: line 4 is not one a backup writes."},
      {with_sum("velmo backup 1\nrecipe " + kDigest + "\n"), "manifest.txt is damaged: it names no app."},
      {head, "manifest.txt is damaged: its last line, the SHA-256 of the others, is missing."},
      {"", "manifest.txt is damaged: its last line, the SHA-256 of the others, is missing."},
  };
  for (const Case& c : cases) {
    // Adds the case's text to a failure message, since all cases share the same assertions.
    SCOPED_TRACE(c.text);
    Result<BackupManifest> read = parse_manifest(c.text);
    // Ends the whole test at the first text that is accepted, because the message below is there
    // only for a failure.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.message(), c.message);
  }
}

}  // namespace
}  // namespace velmo
