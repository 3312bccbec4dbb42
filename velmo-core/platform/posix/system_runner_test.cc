// The system runner against real child processes (small sh scripts).
#include "platform/system_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh fixture, so its own folder and runner; scripts hand results back through
// files in that folder, whose paths go in as $1 and $2.
class SystemRunnerTest : public ::testing::Test {
 protected:
  // sh -c SCRIPT, with the extra words as $1, $2, ...
  RunResult<CapturedOutput> captured(const std::string& script, std::chrono::seconds limit = 20s,
                                     const std::vector<std::string>& words = {}) {
    return runner.run_captured("sh", sh_arguments(script, words), limit);
  }
  RunResult<std::optional<std::int32_t>> attached(const std::string& script,
                                                  const std::vector<std::string>& words = {},
                                                  const Environment& environment = {},
                                                  OutputMode mode = OutputMode::Shown) {
    return runner.run_attached("sh", sh_arguments(script, words), environment, mode);
  }
  static std::vector<std::string> sh_arguments(const std::string& script,
                                               const std::vector<std::string>& words) {
    // -c takes the next word as the script and the one after it as $0, which is why "sh" stands
    // before the words.
    std::vector<std::string> arguments{"-c", script, "sh"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return arguments;
  }
  std::string file(const std::string& name) const { return (temp.path() / name).string(); }
  std::string read(const std::string& name) const { return read_text(temp.path() / name); }

  SystemRunner runner{false};
  TempFolder temp;
};

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(SystemRunnerTest, CapturesBothOutputsAndTheExitCode) {
  // printf turns the octal escapes into single bytes: \377 is 0xFF, which UTF-8 never uses, and
  // \303 is 0xC3, a lead byte with nothing after it. The expected literal is split before b
  // because a hex escape takes in each hex digit that follows.
  struct Case {
    std::string script;
    std::string out, err;
    int exit_code;
  } cases[] = {
      {"printf 'one\\ntwo\\n'", "one\ntwo\n", "", 0},
      {"printf out; printf err >&2; exit 3", "out", "err", 3},
      {"exit 255", "", "", 255},
      // Invalid UTF-8 becomes U+FFFD.
      {"printf 'a\\377b'; printf '\\303' >&2; exit 1", "a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto result = captured(c.script);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result.value().stdout_text, c.out);
    EXPECT_EQ(result.value().stderr_text, c.err);
    EXPECT_EQ(result.value().exit_code, c.exit_code);
  }
}

TEST_F(SystemRunnerTest, AChildEndedByASignalHasNoExitCode) {
  for (const std::string script : {"kill -KILL $$", "kill -TERM $$"}) {
    SCOPED_TRACE(script);
    const auto run = captured(script);
    ASSERT_TRUE(run.ok()) << run.error().text();
    // No value at all, rather than the 128 + 9 = 137 by which a shell would report SIGKILL.
    EXPECT_EQ(run.value().exit_code, std::nullopt);

    const auto attached_run = attached(script);
    ASSERT_TRUE(attached_run.ok()) << attached_run.error().text();
    EXPECT_EQ(attached_run.value(), std::nullopt);
  }
  const auto plain = attached("exit 7");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), 7);
}

TEST_F(SystemRunnerTest, MegabytesOnBothPipesAtOnceDoNotDeadlock) {
  // Each stream far beyond a pipe's buffer, written at the same time: a runner that read
  // one pipe after the other, or only after the end, would hang here.
  const auto result = captured(
      "head -c 4000000 /dev/zero | tr '\\0' a & head -c 3000000 /dev/zero | tr '\\0' b >&2; wait");
  ASSERT_TRUE(result.ok()) << result.error().text();
  // wait keeps the shell until the background pipeline has ended, so both streams are complete and
  // its own status is 0.
  EXPECT_EQ(result.value().exit_code, 0);
  // 4000000 and 3000000 bytes are over 61 and 45 times Linux's default pipe buffer of 64 KiB, so
  // each writer blocks unless its pipe is being read.
  EXPECT_EQ(result.value().stdout_text, std::string(4000000, 'a'));
  EXPECT_EQ(result.value().stderr_text, std::string(3000000, 'b'));
}

TEST_F(SystemRunnerTest, AChildBeyondItsTimeLimitIsEnded) {
  // The sleeping grandchild keeps both pipes open after its parent is killed: the runner
  // must not wait for it.
  const auto result = captured("echo $$ > \"$1\"; echo partial; sleep 600 & echo $! > \"$2\"; wait", 1s,
                               {file("pid"), file("grandchild")});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, RunError::Kind::NoAnswerInTime);
  EXPECT_EQ(result.error().text(), "no answer in time");

  const auto pid = parse_unsigned(trim(read("pid")), 1u << 30);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(process_is_gone(static_cast<pid_t>(*pid))) << "killed and reaped";
  if (const auto grandchild = parse_unsigned(trim(read("grandchild")), 1u << 30)) {
    ::kill(static_cast<pid_t>(*grandchild), SIGKILL);
  }
}

TEST_F(SystemRunnerTest, AChildThatClosesItsOutputEarlyIsStillWaitedFor) {
  // The output ends long before the child does: its exit code and what it wrote still count,
  // and a child that then runs past its limit is still ended.
  const auto ended = captured("echo early; exec >&- 2>&-; sleep 0.3; exit 3");
  ASSERT_TRUE(ended.ok()) << ended.error().text();
  EXPECT_EQ(ended.value().exit_code, 3);
  EXPECT_EQ(ended.value().stdout_text, "early\n");
  // exec makes the sleep the child itself, so ending the child leaves no sleeper behind.
  const auto overdue = captured("exec >&- 2>&-; exec sleep 600", 1s);
  ASSERT_FALSE(overdue.ok());
  EXPECT_EQ(overdue.error().kind, RunError::Kind::NoAnswerInTime);
}

TEST_F(SystemRunnerTest, AGrandchildHoldingThePipesDoesNotHoldAnEndedRun) {
  // The sleep inherits both pipes, so their end does not come when the shell exits. The runner
  // waits 250 ms for it, then wakes the readers, which take what is left; both lines must survive
  // that.
  const auto result = captured("sleep 600 & echo $! > \"$1\"; echo done; echo said >&2", 20s,
                               {file("grandchild")});
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result.value().exit_code, 0);
  EXPECT_EQ(result.value().stdout_text, "done\n");
  EXPECT_EQ(result.value().stderr_text, "said\n");
  if (const auto grandchild = parse_unsigned(trim(read("grandchild")), 1u << 30)) {
    ::kill(static_cast<pid_t>(*grandchild), SIGKILL);
  }
}

TEST_F(SystemRunnerTest, AMissingProgramIsNotFound) {
  // Exists but has no run bit, so the system refuses to start it with EACCES. That counts as
  // Failed, apart from a name or path that leads to nothing.
  const std::string not_executable = temp.write("plain-file", "echo hi\n").string();
  struct Case {
    std::string program;
    RunError::Kind kind;
    std::string text;
  } cases[] = {
      {"velmo-no-such-program", RunError::Kind::ProgramNotFound, "the program was not found"},
      {file("missing/program"), RunError::Kind::ProgramNotFound, "the program was not found"},
      {not_executable, RunError::Kind::Failed, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto run = runner.run_captured(c.program, {}, 5s);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, c.kind);
    EXPECT_EQ(run.error().text(), c.text);

    const auto attached_run = runner.run_attached(c.program, {}, {}, OutputMode::Shown);
    ASSERT_FALSE(attached_run.ok());
    EXPECT_EQ(attached_run.error().kind, c.kind);
    EXPECT_EQ(attached_run.error().text(), c.text);
  }
}

// A folder or a file without the run bit earlier on PATH is passed over, as a shell does.
TEST_F(SystemRunnerTest, FindProgramTakesTheFirstRunnableFileOnPath) {
  temp.write("first/velmo-probe-tool", "echo not runnable\n");
  // Folders normally carry the execute bit, so access alone would accept this one; the
  // regular-file check in is_executable_file rejects it.
  std::filesystem::create_directories(temp.path() / "second" / "velmo-probe-tool");
  const std::string runnable = temp.write("third/velmo-probe-tool", "#!/bin/sh\necho third\n").string();
  ::chmod(runnable.c_str(), 0755);
  const char* saved = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string old_path = saved == nullptr ? "" : saved;
  ::setenv("PATH", (file("first") + ":" + file("second") + ":" + file("third") + ":" + old_path).c_str(), 1);
  EXPECT_EQ(find_program("velmo-probe-tool"), runnable);
  // A failed search gives the name back unchanged, and a name with a slash is not searched for.
  EXPECT_EQ(find_program("velmo-no-such-program"), "velmo-no-such-program");
  EXPECT_EQ(find_program("./velmo-probe-tool"), "./velmo-probe-tool");
  // Has to run while PATH is still changed. The assertions on it come after PATH is restored,
  // because a failed ASSERT returns from the test at once.
  const auto run = runner.run_captured("velmo-probe-tool", {}, 5s);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value().stdout_text, "third\n");
}

TEST_F(SystemRunnerTest, AttachedRunsGetTheEnvironmentAddedWithSameNamesReplaced) {
  // The replacement can be shown only if this process has a HOME to pass on.
  ASSERT_NE(std::getenv("HOME"), nullptr);
  const Environment environment{{"VELMO_TEST_ADDED", "one two = three"}, {"HOME", "/replaced"}};
  const auto result = attached("env > \"$1\"", {file("env")}, environment);
  ASSERT_TRUE(result.ok()) << result.error().text();
  ASSERT_EQ(result.value(), 0);

  // Collects every HOME line: if the new entry were added beside the old one, two would turn up
  // here and the comparison would fail.
  std::vector<std::string> homes;
  bool added = false, inherited_path = false;
  for (const std::string& line : split_lines(read("env"))) {
    if (starts_with(line, "HOME=")) homes.push_back(line);
    added = added || line == "VELMO_TEST_ADDED=one two = three";
    inherited_path = inherited_path || starts_with(line, "PATH=");
  }
  EXPECT_EQ(homes, std::vector<std::string>{"HOME=/replaced"});
  EXPECT_TRUE(added);
  EXPECT_TRUE(inherited_path);
}

// Points this process's standard streams at files while `run` runs, so that what a child
// reads and writes through them can be seen; restored before anything is asserted.
struct SeenStreams {
  std::string out;         // what reached this process's standard output
  std::string err;         // ... its standard error
  std::string child_read;  // what the child read from its standard input
};

// The child inherits descriptors 0 to 2, so the swap happens on the descriptors, not on the stdio
// objects. The order is flush, save, swap, run, restore, then read the files. run has to return
// normally for the streams to be put back.
SeenStreams with_streams_on_files(const TempFolder& temp, const std::function<void()>& run) {
  const std::string in = temp.write("streams/in", "typed\n").string();
  const std::string out = (temp.path() / "streams/out").string();
  const std::string err = (temp.path() / "streams/err").string();
  // Text still buffered here would otherwise be flushed into the files and counted as the child's
  // output.
  std::fflush(stdout);
  std::fflush(stderr);
  int saved[3];
  // Takes the lowest free descriptor from 10 up, clear of the three being swapped; close-on-exec
  // keeps the saved streams from a child.
  for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  const int files[3] = {::open(in.c_str(), O_RDONLY | O_CLOEXEC),
                        ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
                        ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  // dup2 clears close-on-exec on the copy, so 0 to 2 reach the child though the files were opened
  // with that flag.
  for (int fd = 0; fd < 3; ++fd) ::dup2(files[fd], fd);
  run();
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
    ::close(files[fd]);
  }
  return SeenStreams{read_text(out), read_text(err), read_text(temp.path() / "streams/child-read")};
}

TEST_F(SystemRunnerTest, AttachedRunsUseTheStreamsOfTheirMode) {
  // The input file holds "typed\n", so child_read shows whether the child got this process's input
  // or the null device, where cat ends at once. With hide_console set, the null device takes over
  // for each of the three modes.
  struct Case {
    bool hide_console;
    OutputMode mode;
    std::string out, err, child_read;
  } cases[] = {
      {false, OutputMode::Shown, "out", "err", ""},
      {false, OutputMode::ErrorsOnly, "", "err", ""},
      {false, OutputMode::Interactive, "out", "err", "typed\n"},
      {true, OutputMode::Shown, "", "", ""},
      {true, OutputMode::ErrorsOnly, "", "", ""},
      {true, OutputMode::Interactive, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "hide_console " << c.hide_console << ", mode "
                                      << static_cast<int>(c.mode));
    SystemRunner mode_runner(c.hide_console);
    std::optional<RunResult<std::optional<std::int32_t>>> result;
    const SeenStreams seen = with_streams_on_files(temp, [&] {
      result = mode_runner.run_attached(
          "sh", sh_arguments("printf out; printf err >&2; cat > \"$1\"", {file("streams/child-read")}),
          {}, c.mode);
    });
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value(), 0);
    EXPECT_EQ(seen.out, c.out);
    EXPECT_EQ(seen.err, c.err);
    // The script's redirection truncates the file, so nothing from an earlier case is left in it.
    EXPECT_EQ(seen.child_read, c.child_read);
  }
}

TEST_F(SystemRunnerTest, CapturedRunsReadNothingAndShowNothing) {
  for (const bool hide_console : {false, true}) {
    SystemRunner mode_runner(hide_console);
    std::optional<RunResult<CapturedOutput>> result;
    const SeenStreams seen = with_streams_on_files(temp, [&] {
      result = mode_runner.run_captured("sh", sh_arguments("cat; printf out; printf err >&2", {}), 20s);
    });
    ASSERT_TRUE(result && result->ok());
    // cat runs first: if the child had inherited the input, "typed" would stand before "out".
    EXPECT_EQ(result->value().stdout_text, "out");
    EXPECT_EQ(result->value().stderr_text, "err");
    EXPECT_EQ(seen.out, "");
    EXPECT_EQ(seen.err, "");
  }
}

// The descriptors above 2 in an `ls -l /proc/self/fd` listing, except the one ls reads.
std::vector<std::string> foreign_descriptors(const std::string& listing) {
  std::vector<std::string> foreign;
  for (const std::string& line : split_lines(listing)) {
    // The header line with the total has no arrow and is skipped. A line ending in "5 -> /tmp/x"
    // gives target "/tmp/x" and, from the last space before the arrow, fd "5".
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    const std::string before = line.substr(0, arrow);
    const std::string fd = before.substr(before.rfind(' ') + 1);
    // ls opens the folder it lists, which shows up as a link into /proc; that one belongs to ls
    // itself.
    if (fd != "0" && fd != "1" && fd != "2" && !starts_with(target, "/proc/")) {
      foreign.push_back(fd + " -> " + target);
    }
  }
  return foreign;
}

TEST_F(SystemRunnerTest, NoDescriptorOfThisProcessReachesAChild) {
  // One opened without close-on-exec, as a library might, and a pipe that is.
  const int inheritable = ::open(temp.write("open-file", "x").c_str(), O_RDONLY);
  ASSERT_GE(inheritable, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);

  const auto run = captured("ls -l /proc/self/fd");
  const auto attached_run = attached("ls -l /proc/self/fd > \"$1\"", {file("attached-fds")});
  ::close(inheritable);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  ASSERT_TRUE(run.ok()) << run.error().text();
  // Shows that the listing is real and standard error is a pipe; an empty listing would also have
  // no foreign descriptors.
  EXPECT_NE(run.value().stdout_text.find(" 2 -> pipe:"), std::string::npos) << run.value().stdout_text;
  EXPECT_EQ(foreign_descriptors(run.value().stdout_text), std::vector<std::string>{});
  ASSERT_TRUE(attached_run.ok());
  EXPECT_NE(read("attached-fds").find(" 1 -> "), std::string::npos);
  EXPECT_EQ(foreign_descriptors(read("attached-fds")), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmo::testing
