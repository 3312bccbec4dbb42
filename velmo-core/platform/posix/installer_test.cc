// run_installer with a real process: a script that reports how it was started through a
// named pipe, so the test waits for its report without sleeping.
#include "platform/installer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <map>

#include "base/text.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using testing::TempFolder;

class RunInstaller : public ::testing::Test {
 protected:
  TempFolder folder;
  std::filesystem::path pipe = folder.path() / "report";
  int pipe_fd = -1;

  void SetUp() override {
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Read and write: opening never blocks and the pipe never reads as ended.
    pipe_fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe_fd, 0);
  }
  void TearDown() override {
    if (pipe_fd >= 0) ::close(pipe_fd);
  }

  // A script (without its run bit) that writes key:value lines and "end" into the pipe.
  std::filesystem::path installer() {
    return folder.write("velmo-installer.run",
                        "#!/bin/sh\n"
                        "in=$(readlink /proc/$$/fd/0) out=$(readlink /proc/$$/fd/1) err=$(readlink /proc/$$/fd/2)\n"
                        "{\n"
                        "  echo \"args:$*\"\n"
                        "  echo \"pid:$$\"\n"
                        "  echo \"sid:$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                        "  echo \"in:$in\"\n"
                        "  echo \"out:$out\"\n"
                        "  echo \"err:$err\"\n"
                        "  echo end\n"
                        "} > '" + pipe.string() + "'\n");
  }

  std::map<std::string, std::string> report() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find("end\n") == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd waiting{pipe_fd, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[512];
      const ssize_t got = ::read(pipe_fd, buffer, sizeof buffer);
      if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    }
    std::map<std::string, std::string> fields;
    for (const std::string& line : split_lines(text)) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return fields;
  }
};

TEST_F(RunInstaller, StartsItInANewSessionWithEveryStreamOnTheNullDevice) {
  const std::filesystem::path file = installer();
  ASSERT_TRUE(run_installer(file, false, InstallerFlags{}));
  std::map<std::string, std::string> started = report();
  ASSERT_FALSE(started.empty()) << "the installer did not report";
  EXPECT_EQ(started["args"], "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART");
  EXPECT_EQ(started["sid"], started["pid"]);  // it leads a session of its own
  EXPECT_NE(started["sid"], std::to_string(::getsid(0)));
  EXPECT_EQ(started["in"], "/dev/null");
  EXPECT_EQ(started["out"], "/dev/null");
  EXPECT_EQ(started["err"], "/dev/null");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
}

TEST_F(RunInstaller, TellsTheInstallerToReopenTheWindow) {
  ASSERT_TRUE(run_installer(installer(), true, InstallerFlags{}));
  EXPECT_EQ(report()["args"], "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /TRAY=window");
}

TEST_F(RunInstaller, StaysInTheCallersSessionWhenNotDetached) {
  ASSERT_TRUE(run_installer(installer(), false, InstallerFlags{false, false, false}));
  EXPECT_EQ(report()["sid"], std::to_string(::getsid(0)));
}

TEST_F(RunInstaller, GivesTheSystemsWordsWhenItCannotStart) {
  Outcome missing = run_installer(folder.path() / "none.run", false, InstallerFlags{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "No such file or directory");

  const std::filesystem::path not_a_program = folder.write("plain.run", "\x7f" "ELF but not really");
  Outcome refused = run_installer(not_a_program, false, InstallerFlags{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Exec format error");
}

}  // namespace
}  // namespace velmo
