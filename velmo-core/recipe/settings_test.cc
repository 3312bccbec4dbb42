/*
 * Tests the line functions on plain strings, then the file functions on real files below a
 * temporary folder that the SettingsFile fixture gives each test. Most of those tests write a
 * settings file, call ensure_settings with a random source that repeats one byte or fails, and
 * compare the returned values and the file with exact texts. Success with the failing source shows
 * that no secret was made. Cases that need modes, owners or a file size limit are left out on
 * Windows.
 */
#include "recipe/settings.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "support/private_files.h"
#include "support/temp_folder.h"
#include "support/system_texts.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;

const std::string kHeader = "# Settings of n8n. The Velmo reads this file when it starts the app.\n";
// digits repeated count times: the hexadecimal text of count equal random bytes.
std::string repeated(const std::string& digits, int count) {
  std::string hex;
  for (int i = 0; i < count; ++i) hex += digits;
  return hex;
}

// The secret that fixed_random(0xab) leads to: a length of 32 counts random bytes, so the text has
// 64 digits.
const std::string kKey = repeated("ab", 32);

// An app with one secret and one setting, as the recipe check would have built it.
Recipe n8n_recipe() {
  Recipe recipe;
  recipe.id = "n8n";
  recipe.name = "n8n";
  recipe.port = 35678;
  recipe.environment = {
      EnvEntry{"N8N_ENCRYPTION_KEY", SecretValue{"N8N_ENCRYPTION_KEY", 32}},
      EnvEntry{"GENERIC_TIMEZONE", SettingValue{"GENERIC_TIMEZONE", "Europe/Berlin"}},
  };
  // The secret is left empty, as the place ensure_settings has to fill, while the time zone
  // already carries its default.
  recipe.settings_template =
      kHeader + "VANTRO_PORT=35678\nN8N_ENCRYPTION_KEY=\nGENERIC_TIMEZONE=Europe/Berlin\n";
  return recipe;
}

// Fills the whole buffer with one byte, so the secret made from it can be written down beforehand.
// The byte is captured by value, since the source is used after this function has returned.
RandomSource fixed_random(unsigned char byte) {
  return [byte](unsigned char* buffer, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) buffer[i] = byte;
    return Outcome::success();
  };
}

// Serves two ends: it shows how a failure is reported, and in tests that expect success it shows
// that no random bytes were needed.
RandomSource failing_random() {
  return
      [](unsigned char*, std::size_t) { return Outcome(fail("The operating system gave no random data.")); };
}

TEST(SettingsValue, TakesTheFirstLineThatStartsWithTheNameAndAnEqualsSign) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // The no-break space at the end is trimmed like a plain one, while the space inside the value
  // stays. Only the "=" right after the name divides the line, so "A=a=b" gives "a=b".
  const Case cases[] = {
      {"A=1\n", "1"},
      {"A=  spaced value \u00a0\n", "spaced value"},
      {"A=x\r\n", "x"},
      {"A=x", "x"},
      {"A=first\nA=second\n", "first"},
      {"A=\nA=second\n", std::nullopt},  // the first line counts, and it is empty
      {" A=1\n", std::nullopt},
      {"A =1\n", std::nullopt},
      {"AB=1\n", std::nullopt},
      {"# A=1\nB=2\n", std::nullopt},
      {"A=a=b\n", "a=b"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(settings_value(c.text, "A"), c.expected) << c.text;
}

TEST(SetSetting, ReplacesTheFirstLineOfTheNameOrAppends) {
  EXPECT_EQ(set_setting("# c\nA=1\nB=2\nA=3\n", "A", "9"), "# c\nA=9\nB=2\nA=3\n");
  // " A=1" starts with a space and so is not a line of A; the new line is appended. On the way the
  // line ends become "\n", the empty line is kept and the unfinished last line is closed.
  EXPECT_EQ(set_setting("# c\r\n\r\n A=1", "A", "9"), "# c\n\n A=1\nA=9\n");
  EXPECT_EQ(set_setting("", "A", "9"), "A=9\n");
  // An empty setting is filled in place. If the value were appended, settings_value would still
  // stop at the empty line before it.
  EXPECT_EQ(set_setting("A=\n", "A", "9"), "A=9\n");
}

#ifndef _WIN32
// Every file this process writes meanwhile fails with "File too large", even as root.
class NoRoomForFiles {
 public:
  NoRoomForFiles() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write returns an error that the code under test can report.
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without being root.
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  // The limit goes back first, so the signal is still ignored for as long as a write could go over
  // it.
  ~NoRoomForFiles() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_signal_);
  }
  // A copy would put the old limit and signal back when it ended, while the first object was still
  // meant to hold them.
  NoRoomForFiles(const NoRoomForFiles&) = delete;
  NoRoomForFiles& operator=(const NoRoomForFiles&) = delete;

 private:
  rlimit saved_{};
  void (*saved_signal_)(int) = SIG_DFL;
};
#endif

// Nothing here creates the data folder, so a test starts without one until it writes settings or
// makes the folder itself. The folders that write_settings leaves behind must be private, or
// ensure_settings would refuse them.
class SettingsFile : public ::testing::Test {
 protected:
  fs::path data() const { return temp_.path() / "home"; }
  fs::path file() const { return data() / "apps" / "n8n" / ".env"; }
  void write_settings(const std::string& text) { temp_.write("home/apps/n8n/.env", text); }

  // The file's identity now shows whether a later write replaced it.
  void remember_identity() { identity_ = testing::file_identity(file()); }
  // Compares the file's identity and not its text, because writing the same text again would leave
  // the contents equal.
  bool was_replaced() const { return testing::file_identity(file()) != identity_; }

  TempFolder temp_;
  Recipe recipe_ = n8n_recipe();
  std::string identity_;
};

TEST_F(SettingsFile, PortIsTheUsersNumberOrElseTheRecipes) {
  EXPECT_EQ(app_port(data(), recipe_), 35678);  // no file
  struct Case {
    const char* text;
    std::uint16_t expected;
  };
  // " +8080 " is trimmed before it is parsed and so counts. 0 and 65536 lie just outside the
  // range, and a space before the name makes the line one of no setting.
  const Case cases[] = {
      {"VANTRO_PORT=8080\n", 8080}, {"VANTRO_PORT= +8080 \r\n", 8080}, {"VANTRO_PORT=65535\n", 65535},
      {"VANTRO_PORT=0\n", 35678},   {"VANTRO_PORT=65536\n", 35678},    {"VANTRO_PORT=eight\n", 35678},
      {"VANTRO_PORT=\n", 35678},    {" VANTRO_PORT=8080\n", 35678},    {"# nothing\n", 35678},
  };
  for (const Case& c : cases) {
    write_settings(c.text);
    EXPECT_EQ(app_port(data(), recipe_), c.expected) << c.text;
  }
  fs::remove(file());
  // A folder under the file's name makes the read fail in a way other than a missing file, and
  // app_port still has to answer.
  fs::create_directory(file());  // unreadable as a file
  EXPECT_EQ(app_port(data(), recipe_), 35678);
}

// The folder of apps is listed once: an app without a folder has its recipe's port, one with
// a folder its file's, and where the folder of apps cannot be listed each file is read.
TEST_F(SettingsFile, PortsOfManyAppsAreThoseOfEachAppsFile) {
  Recipe other = recipe_;
  other.id = "gitea";
  other.port = 33009;
  // A missing folder of apps counts as listed and empty, so the recipe's port is given without
  // looking for a file.
  EXPECT_EQ(AppPorts(data()).port(recipe_), 35678);  // no data folder at all
  write_settings("VANTRO_PORT=8080\n");
  // Made only after the settings are written, because the constructor takes the list of folders.
  // n8n is then on the list and its file is read, while gitea is not and keeps 33009.
  const AppPorts ports(data());
  EXPECT_EQ(ports.port(recipe_), 8080);
  EXPECT_EQ(ports.port(other), 33009);

  fs::remove_all(data() / "apps");
  // A plain file cannot be listed as a folder, so port() falls through to app_port, which finds no
  // settings to read and gives the recipe's port.
  temp_.write("home/apps", "a file where the folder of apps belongs");
  EXPECT_EQ(AppPorts(data()).port(recipe_), 35678);
}

TEST_F(SettingsFile, FirstStartCreatesThePrivateFileFromTheTemplate) {
  Result<EnsuredSettings> ensured = ensure_settings(data(), recipe_, fixed_random(0xab));
  ASSERT_TRUE(ensured) << ensured.message();
  const std::string expected =
      kHeader + "VANTRO_PORT=35678\nN8N_ENCRYPTION_KEY=" + kKey + "\nGENERIC_TIMEZONE=Europe/Berlin\n";
  EXPECT_EQ(ensured->text, expected);
  EXPECT_EQ(ensured->port, 35678);
  EXPECT_EQ(read_text(file()), expected);
  EXPECT_FALSE(fs::exists(file().parent_path() / ".env.next"));
  // Counting the entries also catches a temporary whose name goes on after ".env.next", which the
  // check above would miss.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);  // no temporary

  EXPECT_EQ(testing::privacy_fault(file()), "");
  // All three folders were made by this call, so each of them has to be private, not just the
  // innermost.
  for (const fs::path& folder : {data(), data() / "apps", data() / "apps" / "n8n"}) {
    EXPECT_EQ(testing::privacy_fault(folder), "") << folder;
  }
}

TEST_F(SettingsFile, CompleteFileWithLfLinesIsLeftAlone) {
  const std::string text = "# mine\n\nVANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=kept\nEXTRA=1\n";
  write_settings(text);
  remember_identity();
  // The secret is already set, so a source that can only fail must not matter.
  Result<EnsuredSettings> ensured = ensure_settings(data(), recipe_, failing_random());
  ASSERT_TRUE(ensured) << ensured.message();
  EXPECT_EQ(ensured->text, text);  // the setting with a default is not added
  EXPECT_EQ(ensured->port, 8080);
  // The text came out equal to what was read, so ensure_settings returned before its write.
  EXPECT_FALSE(was_replaced());
  EXPECT_EQ(app_port(data(), recipe_), 8080);
}

TEST_F(SettingsFile, UnusablePortIsReplacedByTheRecipesPortInPlace) {
  struct Case {
    const char* before;
    const char* after;
  };
  // In the last case the first line is indented and does not count, so "eight" is the first line
  // of the port. It is no number and is replaced, and the usable 9090 after it is neither taken
  // nor changed.
  const Case cases[] = {
      {"# a\nVANTRO_PORT=0\n\nN8N_ENCRYPTION_KEY=k\n", "# a\nVANTRO_PORT=35678\n\nN8N_ENCRYPTION_KEY=k\n"},
      {"VANTRO_PORT=eight\nN8N_ENCRYPTION_KEY=k\n", "VANTRO_PORT=35678\nN8N_ENCRYPTION_KEY=k\n"},
      {"# a\nN8N_ENCRYPTION_KEY=k\n", "# a\nN8N_ENCRYPTION_KEY=k\nVANTRO_PORT=35678\n"},
      {" VANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=k\nVANTRO_PORT=eight\nVANTRO_PORT=9090\n",
       " VANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=k\nVANTRO_PORT=35678\nVANTRO_PORT=9090\n"},
  };
  for (const Case& c : cases) {
    write_settings(c.before);
    Result<EnsuredSettings> ensured = ensure_settings(data(), recipe_, failing_random());
    ASSERT_TRUE(ensured) << ensured.message();
    EXPECT_EQ(ensured->port, 35678) << c.before;
    EXPECT_EQ(read_text(file()), c.after) << c.before;
  }
}

TEST_F(SettingsFile, MissingOrEmptiedSecretIsMadeAgain) {
  // Spaces alone trim to nothing, so the secret counts as missing. It is filled in where it
  // stands, before "# after".
  write_settings("VANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=   \n# after\n");
  Result<EnsuredSettings> ensured = ensure_settings(data(), recipe_, fixed_random(0xab));
  ASSERT_TRUE(ensured) << ensured.message();
  EXPECT_EQ(read_text(file()), "VANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=" + kKey + "\n# after\n");

  // With no line for the secret at all, the new one goes to the end.
  write_settings("VANTRO_PORT=8080\n");
  ASSERT_TRUE(ensure_settings(data(), recipe_, fixed_random(0xab)));
  EXPECT_EQ(read_text(file()), "VANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=" + kKey + "\n");
}

TEST_F(SettingsFile, SecretsOfHelpersAreMadeOnceEach) {
  Helper helper;
  helper.service = "db";
  // The helper's KEY draws on the same secret as the app's own variable, so one line must serve
  // both. DB_PASSWORD is the helper's alone and comes after it.
  helper.environment = {EnvEntry{"KEY", SecretValue{"N8N_ENCRYPTION_KEY", 32}},
                        EnvEntry{"DB_PASSWORD", SecretValue{"DB_PASSWORD", 16}}};
  recipe_.helpers.push_back(helper);
  write_settings("VANTRO_PORT=8080\n");
  // The byte 0x01 shows that each byte gives two digits with its leading zero: 16 bytes make 32
  // digits.
  ASSERT_TRUE(ensure_settings(data(), recipe_, fixed_random(0x01)));
  EXPECT_EQ(read_text(file()), "VANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=" + repeated("01", 32) +
                                   "\nDB_PASSWORD=" + repeated("01", 16) + "\n");
}

TEST_F(SettingsFile, CrlfOrUnfinishedLastLineIsRewrittenOnceWithLf) {
  // Both texts hold the same three lines and differ only in their line ends, so both must come out
  // as the same file.
  for (const char* text : {"# mine\r\nVANTRO_PORT=8080\r\nN8N_ENCRYPTION_KEY=k\r\n",
                           "# mine\nVANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=k"}) {
    write_settings(text);
    Result<EnsuredSettings> ensured = ensure_settings(data(), recipe_, failing_random());
    ASSERT_TRUE(ensured) << ensured.message();
    EXPECT_EQ(ensured->port, 8080);
    EXPECT_EQ(read_text(file()), "# mine\nVANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=k\n");

    // Noted after the first call has put the line ends right, so the second call must find nothing
    // left to change.
    remember_identity();
    ASSERT_TRUE(ensure_settings(data(), recipe_, failing_random()));
    EXPECT_FALSE(was_replaced());
    fs::remove(temp_.path() / "second-name");
  }
}

TEST_F(SettingsFile, FailuresNameTheAppAndKeepTheOldFile) {
  const std::string prefix = "The settings of n8n could not be written: ";

  // The secret is made before anything is written, so a first start that fails here leaves no
  // settings file behind.
  Result<EnsuredSettings> no_random = ensure_settings(data(), recipe_, failing_random());
  ASSERT_FALSE(no_random);
  EXPECT_EQ(no_random.message(), prefix + "The operating system gave no random data.");
  EXPECT_FALSE(fs::exists(file()));

  // Port 0 has to be replaced, which forces a write, while the set secret keeps random data out of
  // this case.
  write_settings("VANTRO_PORT=0\nN8N_ENCRYPTION_KEY=k\n");
#ifndef _WIN32
  // What waits under the temporary's old name is passed by; the temporary itself cannot be
  // written, as on a full disk (a file size limit, which Windows does not have).
  fs::create_directories(file().parent_path() / ".env.next");
  // Declared outside the block so that it can be checked after the limit is lifted; its first
  // message cannot be mistaken for the expected one.
  Result<EnsuredSettings> blocked = fail("not run");
  {
    // The limit holds for the whole process, so the block ends right after the call, before the
    // test itself writes anything to a file.
    const NoRoomForFiles no_room;
    blocked = ensure_settings(data(), recipe_, fixed_random(0xab));
  }
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.message(), prefix + "File too large");
  // The new text goes to a temporary first, so a failed write never touches the old settings.
  EXPECT_EQ(read_text(file()), "VANTRO_PORT=0\nN8N_ENCRYPTION_KEY=k\n");
  // A set, because the order in which a folder is listed is not fixed. The ".env.next" in it is
  // the folder made above.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".env", ".env.next"}));  // no temporary stays behind
#endif

  fs::remove(file());
  fs::create_directory(file());  // the settings cannot be read
  // The read fails and the call ends there, instead of treating the settings as missing and
  // starting again from the template.
  Result<EnsuredSettings> unreadable = ensure_settings(data(), recipe_, fixed_random(0xab));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.message(), prefix + testing::folder_in_the_way_text());
}

#ifndef _WIN32
// Modes and owners: on Windows a folder's rights are its DACL, which wine does not keep.
TEST_F(SettingsFile, FoldersOthersCouldChangeAreRefusedBeforeAnythingIsReadOrWritten) {
  const std::string refusal =
      " is not a private folder of yours, so Velmo does not keep secrets in it. It must be a folder (not a link) "
      "that you own and that no one else may write to.";
  fs::create_directories(data());
  ::chmod(data().c_str(), 0777);
  Result<EnsuredSettings> open_to_all = ensure_settings(data(), recipe_, fixed_random(0xab));
  ASSERT_FALSE(open_to_all);
  EXPECT_EQ(open_to_all.message(), data().string() + refusal);
  // The refusal comes before any folder is made, so "apps" must not have appeared.
  EXPECT_FALSE(fs::exists(data() / "apps"));

  ::chmod(data().c_str(), 0700);
  fs::create_directories(temp_.path() / "theirs");
  // The linked folder holds a complete settings file, so following the link would succeed and
  // start the app with a secret someone else knows.
  temp_.write("theirs/.env", "VANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=known-to-them\n");
  // The data folder and "apps" are in order now, so the link alone is at fault and the message has
  // to name it.
  fs::create_directories(data() / "apps");
  fs::create_directory_symlink(temp_.path() / "theirs", data() / "apps/n8n");
  Result<EnsuredSettings> linked = ensure_settings(data(), recipe_, fixed_random(0xab));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.message(), (data() / "apps/n8n").string() + refusal);
}

TEST_F(SettingsFile, TheAppsFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  write_settings("VANTRO_PORT=8080\nN8N_ENCRYPTION_KEY=k\n");
  // Only the folder changes hands; the file in it is complete and keeps its owner. Root could read
  // it all the same, so the refusal has to come from the check of the owner.
  ASSERT_EQ(::chown(file().parent_path().c_str(), 4321, 4321), 0);
  Result<EnsuredSettings> theirs = ensure_settings(data(), recipe_, fixed_random(0xab));
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.message(), file().parent_path().string() +
                                  " is not a private folder of yours, so Velmo does not keep secrets in it. It must "
                                  "be a folder (not a link) that you own and that no one else may write to.");
}

#endif

}  // namespace
}  // namespace velmo
