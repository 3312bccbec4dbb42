/*
 * Runs the whole update path, from reading the list to starting the installer, against a temporary
 * data folder and checks the messages, the outside programs run and what stays on disk. The first
 * fixture scripts each command by its full text, so a changed curl argument or a changed order of
 * limits shows up as a failing test. The second swaps in a real process runner and a loopback HTTP
 * server, so that bytes are truly fetched, measured and hashed. In both, the starter is a
 * recorder: no installer is ever run, and the tests read the recorded starts afterwards.
 */
#include "update/self_update.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/sha256.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/system_runner.h"
#include "support/fakes.h"
#include "support/http_server.h"
#include "support/temp_folder.h"
#include "support/curl_stand_in.h"
#include "support/system_texts.h"

namespace velmo {
namespace {

// The update list names this build by its platform key.
std::string key() { return std::string(kPlatformKey); }

using testing::FakeRunner;
using testing::FakeWorld;
using testing::RunnerCall;
using testing::http_response;
using testing::HttpServer;
using testing::read_text;
using testing::TempFolder;

const std::string kList = "https://velmo.example/velmo/latest.txt";
// A pre-release, so the plain release 0.2.0 already ranks above it; the look test relies on that,
// and the test for the newest version lists this very text to show that an equal version is not
// newer.
const std::string kCurrent = "0.2.0-alpha.25";
// Has the form the list demands, 64 lower-case hexadecimal digits, but belongs to no content. The
// tests that use it end before a digest is compared; those that reach the comparison compute
// theirs with sha256_hex.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The command expected for fetching the list, joined by spaces. Plain http is allowed only when
// the address itself begins with it, which the loopback server needs; a redirect must lead to
// https in either case. The list may have at most 65536 bytes and take 20 seconds, unlike the
// installer, whose limits the tests spell out themselves.
std::string curl_line(const std::string& address) {
  const std::string protocols = address.rfind("http://", 0) == 0 ? "=http,https" : "=https";
  return "curl -q --globoff --fail --silent --show-error --location --max-redirs 3 --proto " + protocols +
         " --proto-redir =https --max-filesize 65536 --max-time 20 -- " + address;
}

// One call of the starter. It keeps the path and not the InstallerFile, which the starter gets
// only by reference; a test that needs the open file must use it during the call, through
// while_starting.
struct StartCall {
  std::filesystem::path installer;
  bool tray;
  InstallerFlags flags;
};

// Holds the data folder, the scripted world and the record of starts for one test. The order of
// the members matters: context is built from world and home, so both must be declared before it.
class SelfUpdate : public ::testing::Test {
 protected:
  TempFolder home;
  FakeWorld world;
  CoreContext context = world.context(home.path());
  std::vector<StartCall> starts;
  std::vector<Outcome> start_answers;  // front first; success once they run out
  std::function<void(const InstallerFile&)> while_starting;  // runs in every start

  // Builds a request without a program, so the checks for a package and for a writable program
  // folder do not come into play unless a test sets one. The starter captures the fixture by
  // pointer and must not be used after the test ends.
  UpdateRequest request(bool look_only, const std::string& list = kList) {
    UpdateRequest made;
    made.look_only = look_only;
    made.list_address = list;
    made.current_version = kCurrent;
    made.starter = [this](const InstallerFile& installer, bool tray, const InstallerFlags& flags) {
      starts.push_back(StartCall{installer.path(), tray, flags});
      // Runs before an answer is picked, so the hook sees each start, including one that is then
      // reported as failed.
      if (while_starting) while_starting(installer);
      if (start_answers.empty()) return Outcome::success();
      Outcome answer = start_answers.front();
      start_answers.erase(start_answers.begin());
      return answer;
    };
    return made;
  }

  void serve_list(const std::string& text) { world.runner.reply(curl_line(kList), text); }
  // The download folder, spelled out here and not taken from download_folder(), so that a change
  // of its place is noticed.
  std::filesystem::path folder() const { return home.path() / "update"; }
};

// The text of the fetch failure comes first and whole, with curl's closing line break removed. The
// hint about the placeholder follows because kList is on the host that nobody serves. No output is
// written, since the line naming a new version needs a list that was read.
TEST_F(SelfUpdate, PassesAListFetchFailureOnUnchanged) {
  world.runner.reply(curl_line(kList), "", 6, "curl: (6) Could not resolve host: velmo.example\n");
  Outcome updated = update_velmo(context, request(false));
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.message(),
            kList + " could not be fetched.\n    It said: curl: (6) Could not resolve host: velmo.example\n"
                    "  This Velmo was built without a website of its own: velmo.example is a placeholder that no one "
                    "serves. A build names its site with the CMake value VELMO_SITE.");
  EXPECT_EQ(world.output.text(), "");
  // An address that VELMO_UPDATE_ADDRESS names elsewhere is not the build's: nothing added.
  const std::string elsewhere = "https://updates.test.invalid/latest.txt";
  world.runner.reply(curl_line(elsewhere), "", 6, "curl: (6) Could not resolve host: updates.test.invalid\n");
  Outcome elsewhere_updated = update_velmo(context, request(false, elsewhere));
  ASSERT_FALSE(elsewhere_updated.ok());
  EXPECT_EQ(elsewhere_updated.message(),
            elsewhere + " could not be fetched.\n    It said: curl: (6) Could not resolve host: updates.test.invalid");
}

// Covers a list without a platform line, an equal version, and an older version in front of a
// newer one. In each case the run is a success that makes one call, for the list, and never
// creates the download folder.
TEST_F(SelfUpdate, SaysThisIsTheNewestWhenNothingNewerIsListed) {
  const std::string lists[] = {
      "format 1\n# nothing yet\n",
      "format 1\n" + key() + " 0.2.0-alpha.25 10 " + kDigest + " v.run\n",
      // The first line of the platform decides, even when a later one is newer.
      "format 1\n" + key() + " 0.1.0 10 " + kDigest + " v.run\n" + key() + " 9.0.0 10 " + kDigest + " v.run\n",
  };
  for (const std::string& list : lists) {
    // A new world for each list, because output and recorded calls add up within one world and
    // would spoil the exact comparisons.
    FakeWorld fresh;
    CoreContext fresh_context = fresh.context(home.path());
    fresh.runner.reply(curl_line(kList), list);
    ASSERT_TRUE(update_velmo(fresh_context, request(false))) << list;
    EXPECT_EQ(fresh.output.text(), "This Velmo is version 0.2.0-alpha.25, the newest.\n") << list;
    EXPECT_EQ(fresh.runner.calls().size(), 1u);
  }
  EXPECT_TRUE(starts.empty());
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

// 0.2.0 is newer than 0.2.0-alpha.25 because a release ranks above its own pre-releases. The
// single call is the one for the list.
TEST_F(SelfUpdate, LookReportsANewerVersionAndFetchesNothing) {
  serve_list("format 1\n" + key() + " 0.2.0 10 " + kDigest + " v.run\n");
  ASSERT_TRUE(update_velmo(context, request(true)));
  EXPECT_EQ(world.output.text(),
            "Version 0.2.0 is out. This Velmo is version 0.2.0-alpha.25.\n"
            "\"velmo update\" fetches it and puts it in place. The apps keep running.\n");
  EXPECT_EQ(world.runner.calls().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

// A program that a package of dpkg holds is the package manager's to update: `update` fetches
// nothing and names its command; `update look` still reports, without asking dpkg.
TEST_F(SelfUpdate, APackagedProgramIsLeftToThePackageManager) {
  const std::string dpkg = "dpkg-query -S /usr/bin/velmo";
  serve_list("format 1\n" + key() + " 0.3.0 10 " + kDigest + " v.run\n");
  // The line about a diversion also ends in the program's path but names no package, so it has to
  // be passed over. From "velmo:amd64" only "velmo" may reach the message, without the
  // architecture.
  world.runner.reply(dpkg, "diversion by other from: /usr/bin/velmo\nvelmo:amd64: /usr/bin/velmo\n");
  UpdateRequest packaged = request(false);
  packaged.program = "/usr/bin/velmo";
  Outcome updated = update_velmo(context, packaged);
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.message(),
            "This Velmo was installed with the package velmo, so the system's package manager updates it: sudo apt "
            "update && sudo apt install --only-upgrade velmo\n  Nothing was fetched or changed.");
  EXPECT_EQ(world.output.text(), "Version 0.3.0 is out. This Velmo is version 0.2.0-alpha.25.\n");
  // The list and dpkg-query; a third call would be the installer fetch.
  ASSERT_EQ(world.runner.calls().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(folder()));

  packaged.look_only = true;
  serve_list("format 1\n" + key() + " 0.3.0 10 " + kDigest + " v.run\n");
  ASSERT_TRUE(update_velmo(context, packaged));
  // Two calls from before plus one for the list: looking adds no dpkg-query.
  EXPECT_EQ(world.runner.calls().size(), 3u);

  // No dpkg, or a file that no package holds: the update goes on to the installer.
  const std::function<void()> answers[] = {
      [&] { world.runner.reply_error(dpkg, RunError::program_not_found()); },
      [&] { world.runner.reply(dpkg, "", 1, "dpkg-query: no path found matching pattern /usr/bin/velmo\n"); },
  };
  for (const auto& answer : answers) {
    answer();
    EXPECT_EQ(owning_package(context, "/usr/bin/velmo"), std::nullopt);
  }
}

// The prefix is a plain file, so its "bin" can be neither a folder nor written to. dpkg-query ends
// with 1, meaning no package holds the program, and so the check of the folder is reached. The
// message names the prefix, two levels above the program, and then the folder that failed.
TEST_F(SelfUpdate, AProgramFolderThatCannotBeWrittenStopsTheUpdateBeforeTheDownload) {
  home.write("prefix", "a file where the prefix should be");
  const std::filesystem::path program = home.path() / "prefix" / "bin" / "velmo";
  serve_list("format 1\n" + key() + " 0.3.0 10 " + kDigest + " v.run\n");
  world.runner.reply("dpkg-query -S " + program.string(), "", 1);
  UpdateRequest unwritable = request(false);
  unwritable.program = program;
  Outcome updated = update_velmo(context, unwritable);
  ASSERT_FALSE(updated.ok());
  // The system's own words for a folder asked for under a file.
#if defined(_WIN32)
  std::error_code under_a_file;
  (void)std::filesystem::is_directory(home.path() / "prefix" / "bin", under_a_file);
  // Taken from the same kind of query at run time, since the wording of system errors differs
  // between systems and languages.
  const std::string why = under_a_file.message();
#else
  const std::string why = system_error_text(ENOTDIR);
#endif
  EXPECT_EQ(updated.message(), "The new Velmo cannot be put into " + (home.path() / "prefix").string() + ": " +
                                   (home.path() / "prefix" / "bin").string() + " cannot be written (" + why +
                                   "). Nothing was fetched or changed.");
  // The list and dpkg-query. The folder is checked before anything large is fetched, so curl is
  // not run for the installer.
  EXPECT_EQ(world.runner.calls().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

// The installer runs after velmo has ended; why it failed reaches the user at the next update
// or look, once.
TEST_F(SelfUpdate, TheNextUpdateSaysWhyTheLastInstallerFailed) {
  home.write("update/installer-failed.txt", "/opt/v/bin could not be made. Nothing was changed.\n");
  serve_list("format 1\n");
  ASSERT_TRUE(update_velmo(context, request(true)));
  EXPECT_EQ(world.output.text(),
            "The last update did not go in: /opt/v/bin could not be made. Nothing was changed.\n"
            "This Velmo is version 0.2.0-alpha.25, the newest.\n");
  EXPECT_FALSE(std::filesystem::exists(folder() / "installer-failed.txt"));
  serve_list("format 1\n");
  ASSERT_TRUE(update_velmo(context, request(true)));
  // The output keeps growing over both runs, so the first two lines are from the first run. The
  // second adds only the line about the version, because the report was removed once it had been
  // told.
  EXPECT_EQ(world.output.text(),
            "The last update did not go in: /opt/v/bin could not be made. Nothing was changed.\n"
            "This Velmo is version 0.2.0-alpha.25, the newest.\n"
            "This Velmo is version 0.2.0-alpha.25, the newest.\n");
}

// The download address keeps only the origin of the list's address: the path "/velmo/latest.txt"
// is dropped entirely, and "/downloads/" with the file name takes its place.
TEST_F(SelfUpdate, LookGivesWhatTheInstallerFetchNeeds) {
  serve_list("format 1\n" + key() + " 0.3.1 4096 " + kDigest + " velmo-0.3.1.run\n");
  Result<std::optional<AvailableUpdate>> looked = look_for_update(context, kList, kCurrent);
  ASSERT_TRUE(looked.ok()) << looked.message();
  ASSERT_TRUE(looked->has_value());
  EXPECT_EQ((*looked)->version, "0.3.1");
  EXPECT_EQ((*looked)->size, 4096u);
  EXPECT_EQ((*looked)->sha256, kDigest);
  EXPECT_EQ((*looked)->download_address, "https://velmo.example/downloads/velmo-0.3.1.run");
}

// The scripted curl ends with 0 but writes no file, so success of the program alone must not
// count: the run fails when the stored file is opened. The old installer shows that the folder is
// emptied, and its absence at the end that the folder goes even when the fetched file never
// existed.
TEST_F(SelfUpdate, RunsCurlForTheInstallerWithItsOwnLimits) {
  home.write("update/old-installer.run", "left from before");
  serve_list("format 1\n" + key() + " 0.3.0 10 " + kDigest + " v.run\n");
  const std::string stored = (folder() / "v.run").string();
  world.runner.reply(
      "curl -q --globoff --fail --silent --show-error --location --max-redirs 3 --proto =https --proto-redir =https "
      "--max-filesize 10 --max-time 840 --output " +
          stored + " -- https://velmo.example/downloads/v.run",
      "");  // curl "succeeds" but stores nothing

  Outcome updated = update_velmo(context, request(false));
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.message(), stored + " could not be read: " + testing::missing_file_text());
  const auto calls = world.runner.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Counted without the program name. The stored path is one argument even when it contains
  // spaces, which the joined command text could not show.
  EXPECT_EQ(calls[1].arguments.size(), 20u);
  // curl is told to stop after 840 seconds, 60 before the runner's limit, so that curl normally
  // ends by itself and can say why.
  EXPECT_EQ(calls[1].time_limit, std::chrono::seconds(900));
  // An answer without a length is ended once the stored file outgrows the size the list names.
  EXPECT_EQ(calls[1].output_file, folder() / "v.run");
  EXPECT_EQ(calls[1].output_file_limit, 10u);
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(world.output.text(), "Version 0.3.0 is out. This Velmo is version 0.2.0-alpha.25.\n");
}

// Three ways to fail: curl is missing, it gives no answer in time, or it ends with an error of its
// own. Only the last has words from curl to pass on. The cases share one data folder, so each also
// starts from what the one before left behind.
TEST_F(SelfUpdate, DeletesTheDownloadFolderOnEveryCurlFailure) {
  const std::string download = "curl -q --globoff --fail --silent --show-error --location --max-redirs 3 --proto =https "
                               "--proto-redir =https --max-filesize 10 --max-time 840 --output " +
                               (folder() / "v.run").string() + " -- https://velmo.example/downloads/v.run";
  struct Case {
    std::function<void(FakeRunner&)> script;
    std::string message;
  };
  const Case cases[] = {
      {[&](FakeRunner& r) { r.reply_error(download, RunError::program_not_found()); },
       "The program \"curl\" is not on this computer; the Velmo fetches with it. Get the newest Velmo from "
       "https://velmo.example/download/"},
      {[&](FakeRunner& r) { r.reply_error(download, RunError::no_answer_in_time()); },
       "https://velmo.example/downloads/v.run could not be fetched (no answer in time)."},
      {[&](FakeRunner& r) { r.reply(download, "", 22, "curl: (22) The requested URL returned error: 404\n"); },
       "https://velmo.example/downloads/v.run could not be fetched.\n    It said: curl: (22) The requested URL "
       "returned error: 404"},
  };
  for (const Case& c : cases) {
    FakeWorld fresh;
    CoreContext fresh_context = fresh.context(home.path());
    fresh.runner.reply(curl_line(kList), "format 1\n" + key() + " 0.3.0 10 " + kDigest + " v.run\n");
    c.script(fresh.runner);
    Outcome updated = update_velmo(fresh_context, request(false));
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.message(), c.message);
    EXPECT_FALSE(std::filesystem::exists(folder()));
  }
  EXPECT_TRUE(starts.empty());
}

// Windows keeps a file that another program holds open; the message then says where it is
// and does not claim it was deleted. POSIX deletes it all the same.
TEST_F(SelfUpdate, SaysWhereARefusedFileStaysWhenItCannotBeDeleted) {
  serve_list("format 1\n" + key() + " 0.3.0 10 " + kDigest + " v.run\n");
  std::ifstream held;  // as a virus scanner or an indexer holds a new file
  // Plays curl's part. The call for the list has no output file and is skipped; the one for the
  // installer stores 5 bytes where the list names 10, and the file is then held open while the
  // size is checked and the deletion tried.
  world.runner.on_call = [&](const RunnerCall& call) {
    if (call.output_file.empty()) return;
    std::ofstream(call.output_file, std::ios::binary) << "short";
    held.open(call.output_file, std::ios::binary);
  };
  world.runner.reply("curl -q --globoff --fail --silent --show-error --location --max-redirs 3 --proto =https "
                     "--proto-redir =https --max-filesize 10 --max-time 840 --output " +
                         (folder() / "v.run").string() + " -- https://velmo.example/downloads/v.run",
                     "");
  Outcome updated = update_velmo(context, request(false));
  ASSERT_FALSE(updated.ok());
  ASSERT_TRUE(held.is_open());
  const std::string refusal = "The fetched file has 5 bytes and should have 10.";
  // Whether the folder can go depends on the system, so the test asks the disk and then expects
  // the message that fits. Claiming a deletion while the folder exists would fail here.
  if (std::filesystem::exists(folder())) {
    EXPECT_EQ(updated.message(), refusal + " It could not be deleted and is still in " + folder().string() +
                                     "; it was not started and nothing was changed.");
  } else {
    // Reaching this branch means an open file was deleted, which is expected on Linux only.
    EXPECT_EQ(kPlatformKey, "linux-x64");
    EXPECT_EQ(updated.message(), refusal + " It was deleted; nothing was changed.");
  }
  EXPECT_TRUE(starts.empty());
  held.close();
}

// The list's address has 197 characters and is still fetched. Its origin of 186, "/downloads/"
// with 11 and a file name of 120 make 317, which is refused before a folder is made or curl is run
// a second time.
TEST_F(SelfUpdate, RefusesADownloadAddressBeyondTheAddressRule) {
  const std::string list = "https://" + std::string(170, 'h') + ".example/latest.txt";
  world.runner.reply(curl_line(list), "format 1\n" + key() + " 0.3.0 10 " + kDigest + " " + std::string(120, 'v') + "\n");
  Outcome updated = update_velmo(context, request(false, list));
  ASSERT_FALSE(updated.ok());
  EXPECT_NE(updated.message().find("is not an address the Velmo fetches"), std::string::npos);
  EXPECT_EQ(world.runner.calls().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

// The data folder's path is a plain file, so "update" cannot be created under it. The list is read
// first; the failure comes only when the folder is needed.
TEST_F(SelfUpdate, ReportsADownloadFolderThatCannotBeMade) {
  TempFolder elsewhere;
  const auto blocked = elsewhere.write("data", "a file where the data folder should be");
  CoreContext blocked_context = world.context(blocked);
  serve_list("format 1\n" + key() + " 0.3.0 10 " + kDigest + " v.run\n");
  Outcome updated = update_velmo(blocked_context, request(false));
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.message(), (blocked / "update").string() + " could not be created: " + testing::not_a_folder_text());
}

TEST_F(SelfUpdate, TriesOnceMoreWithoutLeavingTheJob) {
  Result<InstallerFile> installer = InstallerFile::open(home.write("v.run", "#!/bin/sh\n"));
  ASSERT_TRUE(installer.ok()) << installer.message();
  // Answers are used from the front: the first start fails, the second succeeds, and the whole
  // counts as a success with no trace of the first failure.
  start_answers = {fail("first"), Outcome::success()};
  ASSERT_TRUE(start_installer(*installer, true, request(false).starter));
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(starts[0].flags.detached && starts[0].flags.new_process_group && starts[0].flags.break_away_from_job);
  EXPECT_TRUE(starts[1].flags.detached && starts[1].flags.new_process_group);
  // Leaving the job is the only flag given up, as a job may forbid it. The installer must still be
  // detached and in its own group, and the tray choice is carried over unchanged.
  EXPECT_FALSE(starts[1].flags.break_away_from_job);
  EXPECT_TRUE(starts[1].tray);

  starts.clear();
  start_answers = {fail("first"), fail("Permission denied")};
  Outcome started = start_installer(*installer, false, request(false).starter);
  ASSERT_FALSE(started.ok());
  // Both starts failed with different words, and the message carries those of the second. There is
  // no third try.
  EXPECT_EQ(started.message(), "The installer could not be started: Permission denied");
  EXPECT_EQ(starts.size(), 2u);
}

// The installer fetched by curl from a loopback server (under wine, by the test's stand-in).
class SelfUpdateWithCurl : public SelfUpdate {
 protected:
  SystemRunner runner{false};
  HttpServer server;
  testing::CurlStandIn curl;
  const std::string installer = "#!/bin/sh\necho installed\n";

  // Only the runner is exchanged; output still goes to the fake world, so the tests read it as
  // before. The runner is a member because the context keeps just a pointer to it.
  void SetUp() override { context.runner = &runner; }

  // Size and digest are given by the test, while the served installer stays the same 25 bytes. A
  // wrong value therefore makes the list disagree with the file. Both must be published before
  // update_velmo runs.
  void publish(const std::string& size, const std::string& digest) {
    server.on("/velmo/latest.txt",
              http_response(200, "format 1\n" + key() + " 0.3.0 " + size + " " + digest + " velmo-0.3.0.run\n"));
    server.on("/downloads/velmo-0.3.0.run", http_response(200, installer));
  }
};

// The one run here that goes through to the end without interference. The stale file is gone, the
// new one remains in the folder because the installer is started from there, and exactly two
// requests reached the server.
TEST_F(SelfUpdateWithCurl, StartsAnInstallerThatIsExactlyTheNamedOne) {
  home.write("update/stale.run", "old");
  publish(std::to_string(installer.size()), sha256_hex(installer));
  ASSERT_TRUE(update_velmo(context, request(false, server.address("/velmo/latest.txt"))));
  EXPECT_EQ(world.output.text(),
            "Version 0.3.0 is out. This Velmo is version 0.2.0-alpha.25.\n"
            "Fetched and checked: size and SHA-256 are the ones the website names.\n"
            "The installer runs now, without a window, and needs a few seconds. The apps keep running.\n");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].installer, folder() / "velmo-0.3.0.run");
  EXPECT_FALSE(starts[0].tray);
  EXPECT_TRUE(starts[0].flags.break_away_from_job);
  EXPECT_EQ(read_text(folder() / "velmo-0.3.0.run"), installer);
  EXPECT_FALSE(std::filesystem::exists(folder() / "stale.run"));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].path, "/downloads/velmo-0.3.0.run");
}

// Puts another file under the installer's name after the check, at the moment of the start. On
// POSIX the name then leads to the other file, but the open one still gives the checked bytes, so
// reading has to go through the InstallerFile and not its path.
TEST_F(SelfUpdateWithCurl, StartsTheCheckedBytesWhateverIsRenamedOverTheirName) {
  publish(std::to_string(installer.size()), sha256_hex(installer));
  std::string started_bytes;
  while_starting = [&](const InstallerFile& checked) {
    const std::filesystem::path other = home.write("other.run", "#!/bin/sh\necho someone else\n");
    // POSIX lets the rename through; Windows refuses it while the file is held.
    std::error_code refused;
    // The form with an error code does not throw, so the refusal on Windows lets the test go on;
    // the bytes must be right either way.
    std::filesystem::rename(other, checked.path(), refused);
    ASSERT_TRUE(checked.read([&](std::string_view piece) { started_bytes += piece; }).ok());
  };
  ASSERT_TRUE(update_velmo(context, request(false, server.address("/velmo/latest.txt"))));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(started_bytes, installer);
}

// The list names 24 bytes and the server sends 25, so curl itself gives up with its error 63. This
// is a failed fetch, and the velmo check of the size is not reached.
TEST_F(SelfUpdateWithCurl, StoresNoMoreBytesThanTheListNames) {
  publish(std::to_string(installer.size() - 1), sha256_hex(installer));
  Outcome updated = update_velmo(context, request(false, server.address("/velmo/latest.txt")));
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.message(), server.address("/downloads/velmo-0.3.0.run") +
                                   " could not be fetched.\n    It said: curl: (63) Maximum file size exceeded");
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_TRUE(starts.empty());
}

TEST_F(SelfUpdateWithCurl, LeavesNothingBehindWhenSizeOrDigestDiffer) {
  struct Case {
    std::string size;
    std::string digest;
    std::string message;
  };
  // The first case names 26 bytes for a file of 25: curl's limit lets it through and the
  // comparison of sizes refuses it. The second names the right size, so that only the digest,
  // taken from a text one character longer, can be what fails.
  const Case cases[] = {
      {std::to_string(installer.size() + 1), sha256_hex(installer),
       "The fetched file has " + std::to_string(installer.size()) + " bytes and should have " +
           std::to_string(installer.size() + 1) + ". It was deleted; nothing was changed."},
      {std::to_string(installer.size()), sha256_hex(installer + "x"),
       "The fetched file is not the one the website names: its SHA-256 differs. It was deleted; nothing was "
       "changed."},
  };
  for (const Case& c : cases) {
    publish(c.size, c.digest);
    Outcome updated = update_velmo(context, request(false, server.address("/velmo/latest.txt")));
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.message(), c.message);
    EXPECT_FALSE(std::filesystem::exists(folder()));
  }
  EXPECT_TRUE(starts.empty());
}

}  // namespace
}  // namespace velmo
