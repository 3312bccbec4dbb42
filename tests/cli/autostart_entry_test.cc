// The tray's autostart entry as `cmake --install` and the installer write it for a prefix in
// the user's home: in $XDG_CONFIG_HOME/autostart, its Exec line naming the prefix's velmo-app
// as one program whatever letters the prefix holds. desktop-file-validate judges the entry
// and `gio launch` starts it the way a session does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/text.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

bool carries_desktop_program() {
  const std::vector<std::string> files = split(VELMO_INSTALLED_FILES, ',');
  return std::find(files.begin(), files.end(), "bin/velmo-app") != files.end();
}

std::string installer_path() {
  for (const std::string& line : split_lines(read_text(fs::path(VELMO_INSTALLER_FOLDER) / "latest.txt"))) {
    const std::vector<std::string> words = split(line, ' ');
    if (words.size() == 5 && words[0] == "linux-x64") return (fs::path(VELMO_INSTALLER_FOLDER) / words[4]).string();
  }
  return "";
}

struct PrefixCase {
  const char* name;    // the prefix's last folder, inside HOME
  bool launchable;     // GLib looks the program up before it turns "%%" into "%"
};

const PrefixCase kPrefixes[] = {
    {"My Apps", true},
    {"a & b \"q\" $HOME `x` | (y) 'z' é", true},
    {"100% Apps", false},
};

class AutostartEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!carries_desktop_program()) GTEST_SKIP() << "this build installs no velmo-app";
  }

  EnvironmentMap environment() const {
    return {{"PATH", "/usr/bin:/bin"}, {"HOME", root.path().string()}, {"XDG_CONFIG_HOME", config.string()},
            {"TMPDIR", root.path().string()}};
  }

  fs::path entry() const { return config / "autostart" / "velmo-app.desktop"; }

  // The entry is valid, names the prefix's program in quotes, and a session's launch of it
  // starts exactly that file.
  void expect_entry_names(const fs::path& prefix, bool launchable) {
    SCOPED_TRACE(prefix.string());
    const std::string text = read_text(entry());
    EXPECT_NE(text.find("\nExec=\""), std::string::npos) << text;
    const ProcessResult valid = run_process("/usr/bin/desktop-file-validate", {entry().string()}, environment());
    EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err << text;
    if (!launchable) return;
    const fs::path ran = root.path() / "ran";
    fs::remove(ran);
    write_script(prefix / "bin" / "velmo-app", "printf '%s\\n' \"$0\" > '" + ran.string() + ".new'\nmv '" +
                                                   ran.string() + ".new' '" + ran.string() + "'\n");
    const ProcessResult launched = run_process("/usr/bin/gio", {"launch", entry().string()}, environment());
    EXPECT_EQ(launched.exit_code, 0) << launched.err << text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(ran) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(read_text(ran), (prefix / "bin" / "velmo-app").string() + "\n") << text;
  }

  TempFolder root;
  const fs::path config = root.path() / "config";
};

TEST_F(AutostartEntry, CmakeInstallIntoAPrefixInTheHomeWritesTheSessionsEntry) {
  for (const PrefixCase& prefix_case : kPrefixes) {
    const fs::path prefix = root.path() / prefix_case.name;
    fs::remove_all(config);
    const ProcessResult installed =
        run_process(VELMO_CMAKE, {"--install", VELMO_BUILD_FOLDER, "--prefix", prefix.string()}, environment());
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    EXPECT_FALSE(fs::exists(prefix / "etc")) << prefix;
    expect_entry_names(prefix, prefix_case.launchable);
  }
}

TEST_F(AutostartEntry, TheInstallerIntoAPrefixInTheHomeWritesTheSessionsEntry) {
  const std::string installer = installer_path();
  ASSERT_FALSE(installer.empty());
  for (const PrefixCase& prefix_case : kPrefixes) {
    const fs::path prefix = root.path() / prefix_case.name;
    fs::remove_all(config);
    EnvironmentMap with_prefix = environment();
    with_prefix["VELMO_INSTALL_PREFIX"] = prefix.string();
    const ProcessResult installed = run_process(installer, {"/VERYSILENT"}, with_prefix);
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(installed.err, "");
    expect_entry_names(prefix, prefix_case.launchable);
  }
  // A line break cannot stand in a desktop entry's value: no entry, and the reason, while the
  // programs are in place.
  fs::remove_all(config);
  const fs::path broken = root.path() / "two\nlines";
  EnvironmentMap with_prefix = environment();
  with_prefix["VELMO_INSTALL_PREFIX"] = broken.string();
  const ProcessResult installed = run_process(installer, {"/VERYSILENT"}, with_prefix);
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_EQ(installed.err,
            "velmo installer: the tray's autostart entry cannot name a program whose path holds a line break; start "
            "velmo-app yourself.\n");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(fs::exists(broken / "bin" / "velmo"));
}

}  // namespace
}  // namespace velmo::testing
