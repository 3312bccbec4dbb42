// The Linux installer of this build and `velmo update` of an older velmo installed into a
// prefix, end to end: the real curl fetches list and installer from a loopback server, the
// installer replaces <prefix>/bin/velmo, and that program then answers with this version.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

#include "base/sha256.h"
#include "base/text.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

const std::filesystem::path kInstallerFolder = VELMO_INSTALLER_FOLDER;

// Every file the installer puts into a prefix, in order: bin/velmo, and velmo-app with its
// entries and icons when the build has the desktop program.
std::vector<std::string> installed_files() { return split(VELMO_INSTALLED_FILES, ','); }
bool carries_desktop_program() {
  const std::vector<std::string> files = installed_files();
  return std::find(files.begin(), files.end(), "bin/velmo-app") != files.end();
}

// The one platform line of the update list that the build wrote beside its installer.
struct Published {
  std::string list;
  std::string version;
  std::string file_name;
  std::string installer;
};

Published published() {
  Published made;
  made.list = read_text(kInstallerFolder / "latest.txt");
  for (const std::string& line : split_lines(made.list)) {
    const std::vector<std::string> words = split(line, ' ');
    if (words.size() == 5 && words[0] == "linux-x64") {
      made.version = words[1];
      made.file_name = words[4];
    }
  }
  made.installer = read_text(kInstallerFolder / made.file_name);
  return made;
}

std::string trimmed_text(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class InstallerProcess : public ::testing::Test {
 protected:
  TempFolder root;
  const std::filesystem::path prefix = root.path() / "prefix";
  const std::filesystem::path velmo_home = root.path() / "home";
  const Published build = published();
  HttpServer server;

  void SetUp() override {
    ASSERT_FALSE(build.version.empty()) << "no installer line in " << (kInstallerFolder / "latest.txt");
    ASSERT_EQ(build.installer.size(), std::filesystem::file_size(kInstallerFolder / build.file_name));
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::copy_file(VELMO_OLDER_BINARY, prefix / "bin" / "velmo");
    std::filesystem::create_directories(root.path() / "tmp");
  }

  EnvironmentMap environment(const EnvironmentMap& extra = {}) const {
    EnvironmentMap made = velmo_environment(velmo_home);
    made["HOME"] = root.path().string();
    made["TMPDIR"] = (root.path() / "tmp").string();
    for (const auto& [name, value] : extra) made[name] = value;
    return made;
  }

  ProcessResult installed_velmo(const std::vector<std::string>& words) const {
    return run_process((prefix / "bin" / "velmo").string(), words, environment());
  }

  ProcessResult run_installer(const std::filesystem::path& file, const std::vector<std::string>& words) const {
    return run_process(file.string(), words, environment({{"VELMO_INSTALL_PREFIX", prefix.string()}}));
  }

  // Waits for the detached installer until the installed velmo names the version.
  bool answers_with(const std::string& version) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (installed_velmo({"--version"}).out == "velmo " + version + "\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The prefix's files, staged ones included: "bin/velmo" and the like.
  std::vector<std::string> files_in_prefix() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix)) {
      if (!entry.is_directory()) names.push_back(std::filesystem::relative(entry.path(), prefix).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void serve(const std::string& list, const std::string& installer) {
    server.on("/velmo/latest.txt", http_response(200, list));
    server.on("/downloads/" + build.file_name, http_response(200, installer));
  }

  // velmo names its own prefix to the installer in place of the one it was given, which
  // keeps an installer that is not told from the machine's /usr/local as well.
  ProcessResult update() const {
    return run_process((prefix / "bin" / "velmo").string(), {"update"},
                       environment({{"VELMO_UPDATE_ADDRESS", server.address("/velmo/latest.txt")},
                                    {"VELMO_INSTALL_PREFIX", (root.path() / "not-this-prefix").string()}}));
  }
};

TEST_F(InstallerProcess, TheBuildsVelmoIsTheVersionItsInstallerIsNamedFor) {
  EXPECT_EQ(run_process(VELMO_BINARY, {"--version"}, environment()).out, "velmo " + build.version + "\n");
  EXPECT_EQ(build.file_name, "velmo-" + build.version + "-linux-x64");
  EXPECT_EQ(build.list, "format 1\nlinux-x64 " + build.version + " " + std::to_string(build.installer.size()) +
                            " " + sha256_hex(build.installer) + " " + build.file_name + "\n");
}

TEST_F(InstallerProcess, UpdateReplacesTheOlderVelmoInItsPrefix) {
  ASSERT_EQ(installed_velmo({"--version"}).out, "velmo " VELMO_OLDER_VERSION "\n");
  serve(build.list, build.installer);

  const ProcessResult updated = update();
  EXPECT_EQ(updated.err, "");
  EXPECT_EQ(updated.exit_code, 0);
  EXPECT_EQ(updated.out, "Version " + build.version + " is out. This Velmo is version " VELMO_OLDER_VERSION ".\n"
                         "Fetched and checked: size and SHA-256 are the ones the website names.\n"
                         "The installer runs now, without a window, and needs a few seconds. The apps keep "
                         "running.\n");
  ASSERT_TRUE(answers_with(build.version)) << installed_velmo({"--version"}).out;
  EXPECT_EQ(files_in_prefix(), installed_files());

  const ProcessResult again = update();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "This Velmo is version " + build.version + ", the newest.\n");
}

TEST_F(InstallerProcess, AnInstallerOfAnotherDigestLeavesTheOldVelmoAnswering) {
  std::string list = build.list;
  list.replace(list.find(sha256_hex(build.installer)), 64, sha256_hex(build.installer + "x"));
  serve(list, build.installer);

  const ProcessResult updated = update();
  EXPECT_EQ(updated.exit_code, 1);
  EXPECT_EQ(updated.err,
            "velmo: The fetched file is not the one the website names: its SHA-256 differs. It was deleted; nothing "
            "was changed.\n");
  EXPECT_EQ(installed_velmo({"--version"}).out, "velmo " VELMO_OLDER_VERSION "\n");
  EXPECT_EQ(files_in_prefix(), std::vector<std::string>{"bin/velmo"});
}

TEST_F(InstallerProcess, AnInstallerThatFailsChangesNothing) {
  const std::string damaged = build.installer.substr(0, build.installer.size() - 4096);
  const std::filesystem::path file = root.write("damaged/" + build.file_name, damaged);
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);

  const ProcessResult ran = run_installer(file, {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"});
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_NE(ran.err.find("The installer is damaged: its files could not be unpacked. Nothing was changed."),
            std::string::npos)
      << ran.err;
  EXPECT_EQ(installed_velmo({"--version"}).out, "velmo " VELMO_OLDER_VERSION "\n");
  EXPECT_EQ(files_in_prefix(), std::vector<std::string>{"bin/velmo"});
  EXPECT_TRUE(std::filesystem::is_empty(root.path() / "tmp"));

  // Run in the background by velmo, the installer leaves why it failed where it was asked to.
  const std::filesystem::path report = root.path() / "update" / "installer-failed.txt";
  std::filesystem::create_directories(report.parent_path());
  const ProcessResult reported = run_process(
      file.string(), {"/VERYSILENT"},
      environment({{"VELMO_INSTALL_PREFIX", prefix.string()}, {"VELMO_INSTALL_REPORT", report.string()}}));
  EXPECT_EQ(reported.exit_code, 1);
  EXPECT_EQ(read_text(report), "The installer is damaged: its files could not be unpacked. Nothing was changed.\n");
  const ProcessResult installed = run_process(
      (kInstallerFolder / build.file_name).string(), {"/VERYSILENT"},
      environment({{"VELMO_INSTALL_PREFIX", prefix.string()}, {"VELMO_INSTALL_REPORT", report.string()}}));
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_FALSE(std::filesystem::exists(report));
  std::filesystem::copy_file(VELMO_OLDER_BINARY, prefix / "bin" / "velmo",
                             std::filesystem::copy_options::overwrite_existing);

  const ProcessResult unknown = run_installer(kInstallerFolder / build.file_name, {"/DIR=/elsewhere"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "velmo installer: \"/DIR=/elsewhere\" is not an argument of this installer.\n");
  EXPECT_EQ(installed_velmo({"--version"}).out, "velmo " VELMO_OLDER_VERSION "\n");
}

// Its lines are for whoever watches: with its output closed or full the installer still
// ends 0 with the new version in place and the autostart entry written.
TEST_F(InstallerProcess, AClosedOrFullOutputEndsNeitherTheInstallNorItsLastSteps) {
  const std::string installer = (kInstallerFolder / build.file_name).string();
  EnvironmentMap with_prefix = environment({{"VELMO_INSTALL_PREFIX", prefix.string()}});
  const std::function<int()> runs[] = {
      [&] { return run_into_closed_pipe(installer, {}, with_prefix); },
      [&] { return run_process("/bin/sh", {"-c", "exec \"$0\" >/dev/full", installer}, with_prefix).exit_code; },
  };
  for (const auto& run : runs) {
    std::filesystem::remove_all(root.path() / ".config");
    std::filesystem::copy_file(VELMO_OLDER_BINARY, prefix / "bin" / "velmo",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(installed_velmo({"--version"}).out, "velmo " + build.version + "\n");
    if (carries_desktop_program()) {
      EXPECT_TRUE(std::filesystem::exists(root.path() / ".config/autostart/velmo-app.desktop"));
    }
  }
}

// A killed installer leaves its staged files and its temporary folder, named with its
// process id; the next one removes those of installers that no longer run, and no others.
TEST_F(InstallerProcess, WhatAKilledInstallerLeftIsRemovedByTheNext) {
  const std::string gone = trimmed_text(read_text("/proc/sys/kernel/pid_max"));  // above every pid
  const std::string alive = std::to_string(::getpid());
  for (const std::string& pid : {gone, alive}) {
    root.write("prefix/bin/.velmo.velmo-new." + pid, "staged");
    root.write("tmp/velmo-install." + pid + ".AbCdEf/bin/velmo", "unpacked");
  }
  const ProcessResult ran = run_installer(kInstallerFolder / build.file_name, {"/VERYSILENT"});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_FALSE(std::filesystem::exists(prefix / "bin" / (".velmo.velmo-new." + gone)));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "tmp" / ("velmo-install." + gone + ".AbCdEf")));
  EXPECT_TRUE(std::filesystem::exists(prefix / "bin" / (".velmo.velmo-new." + alive)));
  EXPECT_TRUE(std::filesystem::exists(root.path() / "tmp" / ("velmo-install." + alive + ".AbCdEf")));
  std::vector<std::string> expected = installed_files();
  expected.push_back("bin/.velmo.velmo-new." + alive);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_in_prefix(), expected);
}

TEST_F(InstallerProcess, TheTrayWordStartsTheInstalledWindowWhenThereIsOne) {
  const std::filesystem::path installer = kInstallerFolder / build.file_name;
  if (carries_desktop_program()) {
    // The installed velmo-app starts; without a display it ends at once, but first it takes
    // its single-instance lock, here in $TMPDIR/velmo-{uid} (the test gives no runtime folder).
    const std::filesystem::path lock = root.path() / "tmp" / ("velmo-" + std::to_string(::getuid())) / "VelmoTray.lock";
    const ProcessResult without_tray = run_installer(installer, {"/VERYSILENT"});
    EXPECT_EQ(without_tray.exit_code, 0);
    EXPECT_EQ(files_in_prefix(), installed_files());
    EXPECT_FALSE(std::filesystem::exists(lock));
    // A prefix in the user's home: desktops find the tray's autostart entry only in
    // ~/.config/autostart, naming the program by its path there.
    const std::string autostart = read_text(root.path() / ".config/autostart/velmo-app.desktop");
    EXPECT_NE(autostart.find("\nExec=\"" + (prefix / "bin/velmo-app").string() + "\"\n"), std::string::npos) << autostart;
    const ProcessResult with_tray = run_installer(installer, {"/VERYSILENT", "/TRAY=window"});
    EXPECT_EQ(with_tray.exit_code, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(lock) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(std::filesystem::exists(lock));
    return;
  }
  const ProcessResult without_app = run_installer(installer, {"/VERYSILENT", "/TRAY=window"});
  EXPECT_EQ(without_app.err, "");
  EXPECT_EQ(without_app.exit_code, 0);
  EXPECT_EQ(without_app.out, "");
  EXPECT_EQ(files_in_prefix(), std::vector<std::string>{"bin/velmo"});

  const std::filesystem::path started = root.path() / "started";
  write_script(prefix / "bin" / "velmo-app", "echo \"$*\" > '" + started.string() + ".new'\nmv '" +
                                                 started.string() + ".new' '" + started.string() + "'\n");
  const ProcessResult with_app = run_installer(installer, {"/TRAY=window"});
  EXPECT_EQ(with_app.exit_code, 0);
  EXPECT_EQ(with_app.out, "Velmo " + build.version + " is installed in " + prefix.string() + ".\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_text(started), "--window\n");
  EXPECT_EQ(installed_velmo({"--version"}).out, "velmo " + build.version + "\n");
}

TEST_F(InstallerProcess, TheOldTrayOfThePrefixEndsAndTheNewOneTakesItsPlace) {
  if (!carries_desktop_program()) GTEST_SKIP() << "this build's installer carries no velmo-app";
  // The old tray: a program file of the prefix's bin/velmo-app that runs until it is ended.
  std::filesystem::copy_file("/bin/sleep", prefix / "bin" / "velmo-app");
  const ProcessResult old_tray =
      run_process("/bin/sh", {"-c", "\"$1\" 600 </dev/null >/dev/null 2>&1 & echo $!", "sh",
                              (prefix / "bin" / "velmo-app").string()},
                  environment());
  const std::string pid(trim(old_tray.out));
  ASSERT_FALSE(pid.empty());
  const auto running = [&] {
    const std::filesystem::path status = "/proc/" + pid + "/status";
    return std::filesystem::exists(status) && read_text(status).find("State:\tZ") == std::string::npos;
  };
  ASSERT_TRUE(running());

  const ProcessResult installed = run_installer(kInstallerFolder / build.file_name, {"/VERYSILENT"});
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_FALSE(running()) << "the old tray was asked to end";
  // The new velmo-app started without /TRAY=window too; without a display it ends at once,
  // but first it takes its single-instance lock.
  const std::filesystem::path lock = root.path() / "tmp" / ("velmo-" + std::to_string(::getuid())) / "VelmoTray.lock";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(lock) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(std::filesystem::exists(lock));
  if (running()) (void)run_process("/bin/kill", {"-KILL", pid}, environment());
}

}  // namespace
}  // namespace velmo::testing
