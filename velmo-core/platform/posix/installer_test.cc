// run_installer with a real process: a script that reports how it was started through a
// named pipe, so the test waits for its report without sleeping.
#include "platform/installer.h"

#include <fcntl.h>
#include <signal.h>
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

// Gives each test its own folder and named pipe. The script from installer() writes its report
// into the pipe, and report() waits for it and splits it into fields.
class RunInstaller : public ::testing::Test {
 protected:
  TempFolder folder;
  // Built from folder, so it must stay declared after it.
  std::filesystem::path pipe = folder.path() / "report";
  // Stays -1 if SetUp stops early; TearDown runs even then and must not close a descriptor that
  // was never opened.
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
  std::filesystem::path installer(const std::string& name = "velmo-installer.run", const std::string& who = "it") {
    // The three streams are looked up before the braces, because inside them standard output is
    // already the pipe.
    return folder.write(name,
                        "#!/bin/sh\n"
                        "in=$(readlink /proc/$$/fd/0) out=$(readlink /proc/$$/fd/1) err=$(readlink /proc/$$/fd/2)\n"
                        "{\n"
                        "  echo \"who:" + who + "\"\n"
                        "  echo \"args:$*\"\n"
                        "  echo \"ignored:$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status)\"\n"
                        "  echo \"blocked:$(sed -n 's/^SigBlk:\\t//p' /proc/$$/status)\"\n"
                        "  echo \"pid:$$\"\n"
                        "  echo \"sid:$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                        "  echo \"in:$in\"\n"
                        "  echo \"out:$out\"\n"
                        "  echo \"err:$err\"\n"
                        "  echo \"report:$VELMO_INSTALL_REPORT\"\n"
                        "  echo end\n"
                        "} > '" + pipe.string() + "'\n");
  }

  // Reads until the "end" line or for 20 seconds at most. On a time-out it returns the fields that
  // came, perhaps none, so a silent installer fails the test instead of hanging it.
  std::map<std::string, std::string> report() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find("end\n") == std::string::npos) {
      // Worked out anew each round, so a report that comes in many pieces cannot stretch the total
      // wait.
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
      // Splits at the first colon only, so a value may hold colons itself. The "end" line has none
      // and is left out.
      if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return fields;
  }

  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
  // one.
  static InstallerFile opened(const std::filesystem::path& file) {
    Result<InstallerFile> installer = InstallerFile::open(file);
    EXPECT_TRUE(installer.ok()) << installer.message();
    return std::move(installer).value();
  }
};

TEST_F(RunInstaller, StartsItInANewSessionWithEveryStreamOnTheNullDevice) {
  const std::filesystem::path file = installer();
  // The opened file is a temporary that closes its descriptor at the end of this statement, while
  // the script may still be running: the child must not depend on it staying open here.
  ASSERT_TRUE(run_installer(opened(file), false, InstallerFlags{}));
  std::map<std::string, std::string> started = report();
  ASSERT_FALSE(started.empty()) << "the installer did not report";
  EXPECT_EQ(started["args"], "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART");
  EXPECT_EQ(started["sid"], started["pid"]);  // it leads a session of its own
  EXPECT_NE(started["sid"], std::to_string(::getsid(0)));
  EXPECT_EQ(started["in"], "/dev/null");
  EXPECT_EQ(started["out"], "/dev/null");
  EXPECT_EQ(started["err"], "/dev/null");
  // The report path lies beside the installer file, which is in the test's own folder.
  EXPECT_EQ(started["report"], (folder.path() / "installer-failed.txt").string());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The script was written without its run bit, so run_installer must have added it.
  EXPECT_TRUE(info.st_mode & S_IXUSR);
}

TEST_F(RunInstaller, TellsTheInstallerToReopenTheWindow) {
  ASSERT_TRUE(run_installer(opened(installer()), true, InstallerFlags{}));
  EXPECT_EQ(report()["args"], "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /TRAY=window");
}

TEST_F(RunInstaller, StaysInTheCallersSessionWhenNotDetached) {
  // With every flag off no new session is asked for, and the child inherits the caller's.
  ASSERT_TRUE(run_installer(opened(installer()), false, InstallerFlags{false, false, false}));
  EXPECT_EQ(report()["sid"], std::to_string(::getsid(0)));
}

TEST_F(RunInstaller, RunsTheFileThatWasOpenedNotWhatWasRenamedOverIt) {
  const InstallerFile checked = opened(installer("velmo-installer.run", "checked"));
  // The path now names the second script while the descriptor still refers to the first, so
  // "checked" can only come from starting through the descriptor.
  std::filesystem::rename(installer("swapped.run", "swapped"), checked.path());
  ASSERT_TRUE(run_installer(checked, false, InstallerFlags{}));
  EXPECT_EQ(report()["who"], "checked");
}

TEST_F(RunInstaller, StartsWithNoSignalIgnoredOrBlocked) {
  // What a desktop toolkit or a shell may leave behind in the caller.
  struct sigaction ignore {};
  // Ignored signals and the blocked mask both pass through fork and exec, so the child has to
  // reset them before the installer starts.
  ignore.sa_handler = SIG_IGN;
  struct sigaction before[3];
  const int signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::sigaction(signals[i], &ignore, &before[i]), 0);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);

  // The result is kept and asserted only after the signals are restored: an ASSERT here would
  // leave the test with the caller's signals still changed.
  const Outcome started = run_installer(opened(installer()), false, InstallerFlags{});
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &before[i], nullptr);
  ASSERT_TRUE(started);
  std::map<std::string, std::string> report_fields = report();
  // The masks are hexadecimal, with signal n at bit n - 1: SIGTERM is 15 on Linux, so it is bit
  // 14, or 0x4000.
  const auto has = [](const std::string& mask, int signal_number) {
    return (std::stoull(mask, nullptr, 16) >> (signal_number - 1)) & 1u;
  };
  // Must come before has(), since std::stoull throws on an empty string.
  ASSERT_FALSE(report_fields["ignored"].empty()) << "the installer did not report";
  for (int signal_number : signals) EXPECT_FALSE(has(report_fields["ignored"], signal_number)) << signal_number;
  EXPECT_FALSE(has(report_fields["blocked"], SIGTERM));
}

TEST_F(RunInstaller, GivesTheSystemsWordsWhenItCannotOpenOrStart) {
  Result<InstallerFile> missing = InstallerFile::open(folder.path() / "none.run");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "No such file or directory");

  // The link leads to a good script, so the refusal comes from the link alone: open uses
  // O_NOFOLLOW.
  std::filesystem::create_symlink(installer(), folder.path() / "link.run");
  Result<InstallerFile> link = InstallerFile::open(folder.path() / "link.run");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.message(), "Too many levels of symbolic links");

  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  const std::filesystem::path not_a_program = folder.write("plain.run", "\x7f" "ELF but not really");
  Outcome refused = run_installer(opened(not_a_program), false, InstallerFlags{});
  ASSERT_FALSE(refused.ok());
  // The file opens well and fails only when it is executed, so this error has to travel back from
  // the child's start to the caller.
  EXPECT_EQ(refused.message(), "Exec format error");
}

TEST_F(RunInstaller, HandsEveryByteToTheReaderThroughTheDescriptor) {
  std::string bytes;
  // 70000 bytes do not fit the 65536-byte buffer, so at least two reads are needed. The pattern
  // repeats every 251 bytes, which does not divide 65536, so a second read from the wrong place,
  // such as the start, would show.
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i % 251));
  const InstallerFile file = opened(folder.write("big.run", bytes));
  std::string read_back;
  // The view points into a buffer that the next round overwrites, so the reader copies each piece.
  Result<std::uint64_t> count = file.read([&](std::string_view piece) { read_back += piece; });
  ASSERT_TRUE(count.ok()) << count.message();
  EXPECT_EQ(*count, bytes.size());
  EXPECT_EQ(read_back, bytes);
  EXPECT_EQ(*file.size(), bytes.size());
}

}  // namespace
}  // namespace velmo
