/*
 * Pins down how update lists are read, how installer addresses are built and how versions are
 * ordered. The list tests build their texts from line(), which gives a valid linux-x64 line unless
 * a test replaces a field, and pass them to read_update_list. Refusals are compared by their full
 * message, so a reworded message in the code needs the same change here. The tables print the
 * failing case with each check, since one test runs many of them.
 */
#include "update/update_list.h"

#include <gtest/gtest.h>

#include "update/version_order.h"

namespace velmo {
namespace {

// Sixteen digits four times, the 64 that a digest needs. Dropping one with substr(1) gives the
// 63-digit case below.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUnreadable = "The list of versions on the website is not one this Velmo can read.";
const std::string kNewerFormat =
    "The website's list of versions is written for a newer Velmo than this one. Get the newest Velmo from "
    "https://velmo.example/download/";

// The defaults make a line that read_offer accepts, so a case that replaces one field fails
// because of that field alone. The line feed at the end lets calls be joined into a list.
std::string line(const std::string& version = "0.3.0", const std::string& size = "1000",
                 const std::string& digest = kDigest, const std::string& file = "velmo-0.3.0-linux-x64.run") {
  return "linux-x64 " + version + " " + size + " " + digest + " " + file + "\n";
}

TEST(UpdateList, ReadsTheFirstLineOfThisPlatform) {
  Result<std::optional<UpdateOffer>> offer = read_update_list(
      "# Velmo versions\r\n\r\n  format   1  \r\nwindows-x64 9.0.0 5 " + kDigest + " w.exe\r\n\t" +
          line("0.3.0", "+1000") + line("0.4.0"),
      "linux-x64");
  ASSERT_TRUE(offer.ok()) << offer.message();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.3.0");
  EXPECT_EQ((*offer)->size, 1000u);
  EXPECT_EQ((*offer)->sha256, kDigest);
  EXPECT_EQ((*offer)->file_name, "velmo-0.3.0-linux-x64.run");
}

// A list without the platform is a success that holds nothing, not a failure. In the last text
// "linux-x64-old bad" has too few words for an offer, yet it does no harm because its key is not
// the one asked for.
TEST(UpdateList, ListsWithoutThisPlatformNameNoVersion) {
  const std::vector<std::string> texts = {
      "format 1\n",
      "format 1\n# only notes\n\n",
      "format 1\nwindows-x64 9.0.0 5 " + kDigest + " w.exe\nlinux-x64-old bad\n",
  };
  for (const std::string& text : texts) {
    Result<std::optional<UpdateOffer>> offer = read_update_list(text, "linux-x64");
    ASSERT_TRUE(offer.ok()) << text << offer.message();
    EXPECT_FALSE(offer->has_value()) << text;
  }
}

// Each text breaks one rule. The first word decides between the two messages: "format" with
// anything but a lone "1" after it reads as newer, while "Format" or a format line in second place
// is unreadable. The numbers sit one past their limits: size 0 and 104857601, 41 characters of
// version, 121 of file name.
TEST(UpdateList, RefusesWhatItCannotRead) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", kUnreadable},
      {"# nothing\n\n", kUnreadable},
      {"format 2\n" + line(), kNewerFormat},
      {"format 1 extra\n" + line(), kNewerFormat},
      {"format\n", kNewerFormat},
      {"Format 1\n" + line(), kUnreadable},
      {"version 1\n" + line(), kUnreadable},
      {line() + "format 1\n", kUnreadable},
      {"format 1\nlinux-x64 0.3.0 1000 " + kDigest + "\n", kUnreadable},
      {"format 1\nlinux-x64 0.3.0 1000 " + kDigest + " a.run extra\n", kUnreadable},
      {"format 1\n" + line("0.3.0", "1000", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"),
       kUnreadable},
      {"format 1\n" + line("0.3.0", "1000", kDigest.substr(1)), kUnreadable},
      {"format 1\n" + line("0.3.0", "0"), kUnreadable},
      {"format 1\n" + line("0.3.0", "104857601"), kUnreadable},
      {"format 1\n" + line("0.3.0", "-5"), kUnreadable},
      {"format 1\n" + line("0.3.0", "1e3"), kUnreadable},
      {"format 1\n" + line("v0.3.0"), kUnreadable},
      {"format 1\n" + line(std::string(41, '1')), kUnreadable},
      {"format 1\n" + line("0.3.0+build"), kUnreadable},
      {"format 1\n" + line("0.3.0", "1000", kDigest, ".hidden"), kUnreadable},
      {"format 1\n" + line("0.3.0", "1000", kDigest, "-rf"), kUnreadable},
      {"format 1\n" + line("0.3.0", "1000", kDigest, "a/b.run"), kUnreadable},
      {"format 1\n" + line("0.3.0", "1000", kDigest, std::string(121, 'a')), kUnreadable},
      // Only the first line of the platform counts, even when a later one is fine.
      {"format 1\n" + line("0.3.0", "0") + line("0.4.0"), kUnreadable},
  };
  for (const Case& c : cases) {
    Result<std::optional<UpdateOffer>> offer = read_update_list(c.text, "linux-x64");
    // ASSERT ends the whole test here, because the message below exists only for a failure; the
    // remaining cases then do not run.
    ASSERT_FALSE(offer.ok()) << c.text;
    EXPECT_EQ(offer.message(), c.message) << c.text;
  }
}

// The other side of the limits refused above: 40 characters of version, 104857600 bytes and 120
// characters of name still pass, and so does one of each.
TEST(UpdateList, TakesTheLimitsThemselves) {
  const std::string text = "format 1\n" + line(std::string(40, '9'), "104857600", kDigest, std::string(120, 'a'));
  Result<std::optional<UpdateOffer>> offer = read_update_list(text, "linux-x64");
  ASSERT_TRUE(offer.ok()) << offer.message();
  EXPECT_EQ((*offer)->size, 104857600u);
  EXPECT_TRUE(read_update_list("format 1\n" + line("1", "1", kDigest, "a"), "linux-x64").ok());
}

// The port stays part of the origin, and a "/" later in the query changes nothing because the
// first one after the host ends the search. An address with no path is kept whole.
TEST(UpdateList, FetchesTheInstallerFromTheListsOrigin) {
  EXPECT_EQ(installer_address("https://velmo.example/velmo/latest.txt", "v.run"),
            "https://velmo.example/downloads/v.run");
  EXPECT_EQ(installer_address("http://127.0.0.1:8080/a/b/latest.txt?x=/y", "v.run"),
            "http://127.0.0.1:8080/downloads/v.run");
  EXPECT_EQ(installer_address("https://velmo.example", "v.run"), "https://velmo.example/downloads/v.run");
  EXPECT_EQ(installer_address("https://velmo.example?list=a/b", "v.run"),
            "https://velmo.example?list=a/downloads/v.run");
}

// Many pairs appear in both directions, because a comparison that always said "newer" would pass
// one of them. Equal versions must give false, or an installed version would be offered to itself.
TEST(VersionOrder, RanksReleasesAbovePreReleases) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.2.0", "0.2.0-alpha.25", true},
      {"0.2.0-alpha.25", "0.2.0", false},
      {"0.2.0-alpha.26", "0.2.0-alpha.25", true},
      {"0.2.0-beta", "0.2.0-alpha.25", true},
      {"0.2.0-alpha.25.1", "0.2.0-alpha.25", true},
      {"0.2.0-alpha.25", "0.2.0-alpha.25.1", false},
      {"0.2.0-alpha.25", "0.2.0-alpha.25", false},
      {"0.2.0", "0.2.0", false},
      {"0.2", "0.2.0", false},            // a missing position counts as 0
      {"0.2.0.1", "0.2", true},
      {"0.10.0", "0.9.0", true},          // numbers, not texts
      {"0.9.9", "0.10.0", false},
      {"1.0.0", "0.99.99", true},
      {"0.2.0-alpha.100", "0.2.0-alpha.25", true},
      {"0.2.0-alpha.x", "0.2.0-alpha.99", true},  // a number ranks below other identifiers
      {"0.2.0-alpha.99", "0.2.0-alpha.x", false},
      {"0.2.0-alphb", "0.2.0-alpha", true},
      {"0.2.0-alpha", "0.2.0-alph", true},       // a longer text with the same start ranks higher
      {"0.2.0-Beta", "0.2.0-alpha", false},      // bytes: capital letters rank lower
      {"0.2.x", "0.2.0", false},                 // a piece that is no number counts as 0
      {"0.2.1", "0.2.x", true},
      {"18446744073709551615.0", "18446744073709551614.9", true},
      {"0.2.0-rc-1", "0.2.0-rc", true},          // only the first "-" splits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

}  // namespace
}  // namespace velmo
