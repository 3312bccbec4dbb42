// What may end a run early, against real children: a stop request for both runner calls,
// the output limit of captured runs, and attached output handed over as lines.
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/system_runner.h"
#include "support/delayed_stop.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// The word after the script becomes the shell's $0, so words[0] arrives as $1 and words[1] as $2.
// Without that extra word the first path would land in $0.
std::vector<std::string> sh(const std::string& script, const std::vector<std::string>& words = {}) {
  std::vector<std::string> arguments{"-c", script, "sh"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return arguments;
}

// Signal 0 delivers nothing and just checks that the process exists. A child that ended but was
// not reaped still counts as existing, so ESRCH proves both steps.
bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Linux reports ru_maxrss in kilobytes as a high-water mark that does not fall when memory is
// freed, so callers compare two readings.
long peak_kilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class RunControlTest : public ::testing::Test {
 protected:
  RunControl control(std::size_t output_limit = 0) {
    RunControl made;
    // The token follows the source held at this moment. A test that replaces stop has to do so
    // before it calls control() or to_lines(), or the run would watch the old source.
    made.stop = stop.get_token();
    made.output_limit = output_limit;
    return made;
  }
  // A control whose lines are collected by stream.
  RunControl to_lines() {
    RunControl made = control();
    // Each line is a view, so emplace_back makes a string of its own. The vectors have no lock;
    // this relies on the calls coming on the test's thread, which the thread ids recorded here let
    // a test check.
    made.lines = [this](OutputStream stream, std::string_view line) {
      lines[stream].emplace_back(line);
      receiving_threads.push_back(std::this_thread::get_id());
    };
    return made;
  }
  std::string file(const std::string& name) const { return (temp.path() / name).string(); }
  // The process id a script wrote into the file, once it is there.
  pid_t pid_in(const std::string& name) const {
    const auto pid = parse_unsigned(trim(read_text(temp.path() / name)), 1u << 30);
    // With no number in the file this gives 0. kill(0, 0) addresses the test's own process group
    // and succeeds, so process_is_gone(0) is false and a script that never wrote its id fails the
    // check.
    return pid ? static_cast<pid_t>(*pid) : 0;
  }

  SystemRunner runner{false};
  TempFolder temp;
  std::stop_source stop;
  std::map<OutputStream, std::vector<std::string>> lines;
  std::vector<std::thread::id> receiving_threads;
};

// The child is the sleep itself, so nothing outlives the test; one that ignores SIGTERM
// shows that the runner does not wait for the child's goodwill.
const char* const kLongChildren[] = {"echo $$ > \"$1\"; exec sleep 30", "trap '' TERM; echo $$ > \"$1\"; exec sleep 30"};

// exec keeps the process id, so the id written by echo is that of the sleep. An ignored SIGTERM
// stays ignored across exec, so the second script's sleep cannot be ended by that signal.
TEST_F(RunControlTest, AStopEndsACapturedRunWithinASecond) {
  for (const char* script : kLongChildren) {
    SCOPED_TRACE(script);
    // A stop source stays stopped once asked, so each pass needs a new one; with the old one the
    // second script would not be started at all.
    stop = std::stop_source();
    DelayedStop request(stop, 300ms);
    const auto run = runner.run_captured("sh", sh(script, {file("pid")}), 60s, control());
    EXPECT_LT(request.since_request(), 1s);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, RunError::Kind::Stopped);
    EXPECT_EQ(run.error().text(), "stopped");
    EXPECT_TRUE(process_is_gone(pid_in("pid"))) << "ended and reaped";
  }
}

TEST_F(RunControlTest, AStopEndsAnAttachedRunWithinASecond) {
  for (const char* script : kLongChildren) {
    // With a lines receiver, run_attached goes through run_with_output_lines, without one through
    // wait_for_child; each path has to honour the stop by itself.
    for (const bool as_lines : {false, true}) {
      SCOPED_TRACE(::testing::Message() << script << (as_lines ? ", as lines" : ", shown"));
      stop = std::stop_source();
      DelayedStop request(stop, 300ms);
      const auto run = runner.run_attached("sh", sh(script, {file("pid")}), {}, OutputMode::Shown,
                                           as_lines ? to_lines() : control());
      EXPECT_LT(request.since_request(), 1s);
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(run.error().kind, RunError::Kind::Stopped);
      EXPECT_TRUE(process_is_gone(pid_in("pid")));
    }
  }
}

// keep_waiting is asked on the calling thread while the child runs, and its false ends the
// child as a stop does: in captured runs and in attached runs whose lines go to a receiver.
TEST_F(RunControlTest, KeepWaitingIsAskedWhileTheChildRunsAndItsFalseEndsIt) {
  for (const bool captured : {true, false}) {
    SCOPED_TRACE(captured ? "captured" : "attached as lines");
    int asked = 0;
    bool on_this_thread = true;
    const auto caller = std::this_thread::get_id();
    RunControl made = captured ? control() : to_lines();
    made.keep_waiting = [&] {
      on_this_thread = on_this_thread && std::this_thread::get_id() == caller;
      return ++asked < 8;
    };
    const auto started = std::chrono::steady_clock::now();
    const auto script = sh(kLongChildren[0], {file("pid")});
    const auto run = captured ? RunResult<std::optional<std::int32_t>>(RunError::failed("unused"))
                              : runner.run_attached("sh", script, {}, OutputMode::Shown, made);
    const auto captured_run = captured ? runner.run_captured("sh", script, 60s, made)
                                       : RunResult<CapturedOutput>(RunError::failed("unused"));
    const RunError& error = captured ? captured_run.error() : run.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(error.kind, RunError::Kind::Stopped);
    EXPECT_EQ(asked, 8);
    EXPECT_TRUE(on_this_thread);
    EXPECT_TRUE(process_is_gone(pid_in("pid")));
  }
}

TEST_F(RunControlTest, ARunAskedForAfterTheStopStartsNothing) {
  stop.request_stop();
  const auto captured = runner.run_captured("sh", sh(": > \"$1\"", {file("captured")}), 5s, control());
  const auto attached = runner.run_attached("sh", sh(": > \"$1\"", {file("attached")}), {}, OutputMode::Shown, control());
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.error().kind, RunError::Kind::Stopped);
  ASSERT_FALSE(attached.ok());
  EXPECT_EQ(attached.error().kind, RunError::Kind::Stopped);
  // The shell's redirection would create the file as the script's first act, so a missing file
  // shows that no child ran.
  EXPECT_FALSE(std::filesystem::exists(file("captured")));
  EXPECT_FALSE(std::filesystem::exists(file("attached")));
}

TEST_F(RunControlTest, TheOutputLimitHoldsExactlyThatManyBytes) {
  struct Case {
    std::string script;
    bool too_large;
  } cases[] = {
      {"head -c 100000 /dev/zero | tr '\\0' a", false},
      {"head -c 100001 /dev/zero | tr '\\0' a", true},
      {"head -c 100001 /dev/zero | tr '\\0' a >&2", true},
  };
  // The limit is passed only by a greater size: 100000 bytes are kept whole and 100001 are
  // refused. The third case puts the extra byte on standard error, as the limit applies to each
  // stream by itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto run = runner.run_captured("sh", sh(c.script), 20s, control(100000));
    if (c.too_large) {
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(run.error().kind, RunError::Kind::OutputTooLarge);
    } else {
      ASSERT_TRUE(run.ok()) << run.error().text();
      EXPECT_EQ(run.value().stdout_text, std::string(100000, 'a'));
    }
  }
}

// curl writes an answer of unknown length into its file until it ends: the runner ends it
// once the file outgrows its cap, and leaves a file within the cap alone.
TEST_F(RunControlTest, AChildWhoseFileOutgrowsItsCapIsEnded) {
  RunControl capped = control();
  capped.output_file = file("download");
  capped.output_file_limit = 4096;
  const auto within = runner.run_captured("sh", sh("head -c 4096 /dev/zero > \"$1\"", {file("download")}), 20s, capped);
  ASSERT_TRUE(within.ok()) << within.error().text();
  const auto started = std::chrono::steady_clock::now();
  // The redirection truncates the file left by the first run, so the growth starts from zero. No
  // output limit is set here, so OutputTooLarge can come from the file alone.
  const auto endless = runner.run_captured(
      "sh", sh("echo $$ > \"$2\"; exec head -c 268435456 /dev/zero > \"$1\"", {file("download"), file("pid")}), 60s,
      capped);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().kind, RunError::Kind::OutputTooLarge);
  EXPECT_TRUE(process_is_gone(pid_in("pid")));
}

TEST_F(RunControlTest, AChildThatWritesOnAndOnIsEndedOnceItPassesTheLimit) {
  // 256 MiB is as good as endless here, and keeps a broken limit from taking the machine's
  // memory: without the limit the run would succeed holding all of it.
  const long peak_before = peak_kilobytes();
  const auto started = std::chrono::steady_clock::now();
  const auto run = runner.run_captured("sh", sh("echo $$ > \"$1\"; exec head -c 268435456 /dev/zero", {file("pid")}),
                                       60s, control(65536));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind, RunError::Kind::OutputTooLarge);
  EXPECT_TRUE(process_is_gone(pid_in("pid")));
  EXPECT_LT(peak_kilobytes() - peak_before, 32 * 1024) << "kilobytes more at the peak";
}

TEST_F(RunControlTest, AttachedOutputReachesTheReceiverAsLinesOnTheCallingThread) {
  // Covers the line rules: the carriage return before a newline is dropped, an empty line is kept,
  // and a last piece without a newline still arrives as a line.
  const std::string script = "printf 'one\\r\\n\\ntwo\\n'; printf 'said\\n' >&2; printf 'no end'";
  struct Case {
    bool hide_console;
    OutputMode mode;
    std::vector<std::string> out;
  } cases[] = {
      {false, OutputMode::Shown, {"one", "", "two", "no end"}},
      {true, OutputMode::Shown, {"one", "", "two", "no end"}},  // a host without a console sees them too
      {false, OutputMode::ErrorsOnly, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "hide_console " << c.hide_console << ", mode " << static_cast<int>(c.mode));
    lines.clear();
    receiving_threads.clear();
    SystemRunner mode_runner(c.hide_console);
    const auto run = mode_runner.run_attached("sh", sh(script + "; exit 4"), {}, c.mode, to_lines());
    ASSERT_TRUE(run.ok()) << run.error().text();
    EXPECT_EQ(run.value(), 4);
    EXPECT_EQ(lines[OutputStream::Standard], c.out);
    EXPECT_EQ(lines[OutputStream::Error], std::vector<std::string>{"said"});
    for (const std::thread::id id : receiving_threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST_F(RunControlTest, AGrandchildHoldingThePipesDoesNotHoldAnAttachedRun) {
  const auto started = std::chrono::steady_clock::now();
  const auto run = runner.run_attached("sh", sh("sleep 30 & echo $! > \"$1\"; echo done", {file("grandchild")}), {},
                                       OutputMode::Shown, to_lines());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(lines[OutputStream::Standard], std::vector<std::string>{"done"});
  // The test for 0 matters: kill(0, SIGKILL) would kill the test's own process group.
  if (const pid_t grandchild = pid_in("grandchild")) ::kill(grandchild, SIGKILL);
}

}  // namespace
}  // namespace velmo::testing
