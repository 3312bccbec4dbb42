// The system runner against real child processes on every system: velmo-test-child (see
// tests/helpers) does what each case needs, so the same cases hold on Windows and Linux.
#include <filesystem>
#include <map>
#include <stop_token>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/system.h"
#include "platform/system_runner.h"
#include "support/delayed_stop.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// Runs the test child with a list of steps, which it carries out in order. What the child has to
// report besides its output goes into files in the temporary folder, where read() and id_in() pick
// it up.
class ChildRunsTest : public ::testing::Test {
 protected:
  RunResult<CapturedOutput> captured(const std::vector<std::string>& steps, std::chrono::seconds limit = 20s) {
    return runner.run_captured(kChild, steps, limit);
  }
  RunResult<std::optional<std::int32_t>> attached(const std::vector<std::string>& steps,
                                                  const Environment& environment = {}) {
    return runner.run_attached(kChild, steps, environment, OutputMode::ErrorsOnly);
  }
  std::string file(const std::string& name) const { return (temp.path() / name).string(); }
  std::string read(const std::string& name) const { return read_text(temp.path() / name); }
  // The process id a child wrote; 0 when it wrote none.
  unsigned long id_in(const std::string& name) const {
    return static_cast<unsigned long>(parse_unsigned(trim(read(name)), 1ull << 40).value_or(0));
  }
  // A process that ended is reaped by its parent a moment later.
  static bool gone_soon(unsigned long id) {
    // Up to 200 checks with pauses of 10 ms, so about 2 s at most. The final check gives the
    // result, also when the loop ran out.
    for (int i = 0; i < 200 && !process_is_gone(id); ++i) std::this_thread::sleep_for(10ms);
    return process_is_gone(id);
  }

  const std::string kChild = VELMO_TEST_CHILD;
  SystemRunner runner{false};
  TempFolder temp;
};

TEST_F(ChildRunsTest, CapturesBothOutputsAndTheExitCode) {
  // 61 ff 62 is "a", a byte that UTF-8 does not allow, and "b"; the middle one turns into EF BF
  // BD, which is U+FFFD. A lone c3 is the start of an unfinished character and is replaced too.
  // The expected text is written as two literals because "b" would otherwise be read as part of
  // the hex escape.
  struct Case {
    std::vector<std::string> steps;
    std::string out, err;
    int exit_code;
  } cases[] = {
      {{"out", "one\ntwo\n"}, "one\ntwo\n", "", 0},
      {{"out", "out", "err", "err", "exit", "3"}, "out", "err", 3},
      {{"exit", "255"}, "", "", 255},
      {{"out", "line\r\n"}, "line\r\n", "", 0},  // bytes as they came: no line ends changed
      // Invalid UTF-8 becomes U+FFFD.
      {{"out-hex", "61ff62", "err-hex", "c3", "exit", "1"}, "a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.steps, " "));
    const auto result = captured(c.steps);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result.value().stdout_text, c.out);
    EXPECT_EQ(result.value().stderr_text, c.err);
    EXPECT_EQ(result.value().exit_code, c.exit_code);
  }
}

TEST_F(ChildRunsTest, MegabytesOnBothPipesDoNotDeadlock) {
  // Far beyond a pipe's buffer on each stream: a runner that read one pipe to its end before
  // the other, or only after the child ended, would hang here.
  const auto result = captured({"out-bytes", "4000000", "a", "err-bytes", "3000000", "b", "out-bytes", "1000", "c"});
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result.value().exit_code, 0);
  // The 1000 bytes written after the error output must follow the first 4000000, so the order
  // within a stream is checked along with the size.
  EXPECT_EQ(result.value().stdout_text, std::string(4000000, 'a') + std::string(1000, 'c'));
  EXPECT_EQ(result.value().stderr_text, std::string(3000000, 'b'));
}

TEST_F(ChildRunsTest, AChildBeyondItsTimeLimitIsEnded) {
  // The grandchild keeps both pipes open after the child is ended: the runner must not wait
  // for it. On Windows the job ends the whole tree, the grandchild included.
  const auto result = captured({"pid", file("pid"), "grandchild", file("grandchild"), "out", "partial", "sleep", "600000"}, 1s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, RunError::Kind::NoAnswerInTime);
  EXPECT_EQ(result.error().text(), "no answer in time");
  // An id of 0 means the child wrote none, and the check that it is gone would then prove nothing.
  ASSERT_NE(id_in("pid"), 0u);
  EXPECT_TRUE(gone_soon(id_in("pid"))) << "ended and reaped";
  const unsigned long grandchild = id_in("grandchild");
  ASSERT_NE(grandchild, 0u);
  if (kThisSystem == System::Windows) {
    EXPECT_TRUE(gone_soon(grandchild)) << "the tree is ended";
  }
  // Where the grandchild outlives the run it has to be ended here, or it would stay behind after
  // the test.
  end_process(grandchild);
}

TEST_F(ChildRunsTest, AChildThatClosesItsOutputEarlyIsStillWaitedFor) {
  // Closing the output looks like the end of the child to a reader of the pipes. The exit code 3,
  // which comes 300 ms later, can be known only by waiting for the process itself.
  const auto ended = captured({"out", "early\n", "close-output", "sleep", "300", "exit", "3"});
  ASSERT_TRUE(ended.ok()) << ended.error().text();
  EXPECT_EQ(ended.value().exit_code, 3);
  EXPECT_EQ(ended.value().stdout_text, "early\n");
  // The time limit has to hold in that phase too, when there is no output left to read.
  const auto overdue = captured({"close-output", "sleep", "600000"}, 1s);
  ASSERT_FALSE(overdue.ok());
  EXPECT_EQ(overdue.error().kind, RunError::Kind::NoAnswerInTime);
}

TEST_F(ChildRunsTest, AGrandchildHoldingThePipesDoesNotHoldAnEndedRun) {
  const auto started = std::chrono::steady_clock::now();
  const auto result = captured({"grandchild", file("grandchild"), "out", "done\n", "err", "said\n"});
  const auto took = std::chrono::steady_clock::now() - started;
  // Comes before the assertions, because a failed ASSERT leaves the test at once and the
  // grandchild would go on running.
  end_process(id_in("grandchild"));
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result.value().exit_code, 0);
  EXPECT_EQ(result.value().stdout_text, "done\n");
  EXPECT_EQ(result.value().stderr_text, "said\n");
  // Below the default limit of 20 s, so a run held up by the grandchild is noticed even if it ends
  // without an error.
  EXPECT_LT(took, 15s) << "the run waited for the grandchild";
}

TEST_F(ChildRunsTest, AMissingProgramIsNotFound) {
  // A bare name, which has to be searched for, and a path in a folder that does not exist: both
  // have to give the same kind of error, captured or attached.
  for (const std::string& program : {std::string("velmo-no-such-program"), file("missing/program")}) {
    SCOPED_TRACE(program);
    const auto run = runner.run_captured(program, {}, 5s);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, RunError::Kind::ProgramNotFound);
    EXPECT_EQ(run.error().text(), "the program was not found");
    const auto attached_run = runner.run_attached(program, {}, {}, OutputMode::Shown);
    ASSERT_FALSE(attached_run.ok());
    EXPECT_EQ(attached_run.error().kind, RunError::Kind::ProgramNotFound);
  }
}

TEST_F(ChildRunsTest, EveryArgumentArrivesAsItWasGiven) {
  // What the command line must carry through the child's own parsing on Windows: spaces,
  // quotes, backslashes before quotes and at the end, empty words, line breaks, non-ASCII.
  const std::vector<std::string> words = {
      "", "plain", "two words", "tab\there", "quote\"inside", "\"", "trailing\\", "trailing space\\ ",
      "back\\\\slashes\\\\\"then quote", "\\\\server\\share\\", "a\nb", "%PATH% $HOME `x` ^&|<>",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x90\xb3", "--format", "{{.Names}}\t{{.State}}\t{{.Labels}}"};
  std::vector<std::string> steps = {"words", file("words")};
  steps.insert(steps.end(), words.begin(), words.end());
  const auto run = attached(steps);
  ASSERT_TRUE(run.ok()) << run.error().text();
  ASSERT_EQ(run.value(), 0);
  // The child ends each word with a zero byte, which no argument can contain. "a", "b" arrive as
  // a\0b\0 and split into "a", "b" and an empty rest, which is dropped below; the empty first word
  // stays as an empty piece.
  std::vector<std::string> arrived = split(read("words"), '\0');
  ASSERT_FALSE(arrived.empty());
  arrived.pop_back();  // after the last zero byte
  EXPECT_EQ(arrived, words);
}

TEST_F(ChildRunsTest, AttachedRunsGetTheEnvironmentAddedWithSameNamesReplaced) {
  // The user's folder variable is set on both systems; Windows compares names without case.
  const std::string existing(kUserFolderVariable);
  // Other letter case on Windows, where it still names the same variable and has to replace it,
  // not stand beside it.
  const std::string replacing = kThisSystem == System::Windows ? to_lower(existing) : existing;
  const Environment environment{{"VELMO_TEST_ADDED", "one two = three"}, {replacing, "replaced"}};
  const auto result = attached({"environment", file("environment")}, environment);
  ASSERT_TRUE(result.ok()) << result.error().text();
  ASSERT_EQ(result.value(), 0);

  std::vector<std::string> users;
  bool added = false, inherited_path = false;
  for (const std::string& line : split_lines(read("environment"))) {
    // The search begins at the second character because Windows keeps entries whose name itself
    // starts with "=", such as those for the current folder of a drive.
    const std::string name = line.substr(0, line.find('=', 1));
    const bool same = kThisSystem == System::Windows ? to_lower(name) == to_lower(existing) : name == existing;
    if (same) users.push_back(line.substr(name.size()));
    added = added || line == "VELMO_TEST_ADDED=one two = three";
    inherited_path = inherited_path || to_lower(name) == "path";
  }
  // Exactly one entry: if the old value had been kept next to the new one, there would be two
  // here.
  EXPECT_EQ(users, std::vector<std::string>{"=replaced"});
  EXPECT_TRUE(added);
  EXPECT_TRUE(inherited_path);
}

TEST_F(ChildRunsTest, HiddenConsoleRunsStillCaptureAndEnd) {
  SystemRunner hidden(/*hide_console=*/true);
  const auto run = hidden.run_captured(kChild, {"out", "seen", "exit", "5"}, 20s);
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run.value().stdout_text, "seen");
  EXPECT_EQ(run.value().exit_code, 5);
  // The step after the read is reached, as exit code 6 shows, so the child's input ends at once
  // and does not block it.
  const auto attached_run = hidden.run_attached(kChild, {"read", file("read"), "exit", "6"}, {}, OutputMode::Interactive);
  ASSERT_TRUE(attached_run.ok()) << attached_run.error().text();
  EXPECT_EQ(attached_run.value(), 6);
  EXPECT_EQ(read("read"), "") << "a hidden run reads nothing";
}

// What a RunControl asks of a run, held by the runner of every system.
class ChildRunControlTest : public ChildRunsTest {
 protected:
  // Takes its token from the current stop source. After stop is replaced, a control made earlier
  // still listens to the old one.
  RunControl control() const {
    RunControl control;
    control.stop = stop.get_token();
    return control;
  }
  RunControl to_lines() {
    RunControl with_lines = control();
    with_lines.lines = [this](OutputStream stream, std::string_view line) {
      // Copies the text into a string, so the recorded lines do not depend on the runner's buffer.
      lines[stream].emplace_back(line);
      receiving_threads.push_back(std::this_thread::get_id());
    };
    return with_lines;
  }

  std::stop_source stop;
  std::map<OutputStream, std::vector<std::string>> lines;
  std::vector<std::thread::id> receiving_threads;
};

TEST_F(ChildRunControlTest, AStopEndsCapturedAndAttachedRunsWithinASecond) {
  const std::vector<std::string> long_child = {"pid", file("pid"), "sleep", "60000"};
  for (const int kind : {0, 1, 2}) {  // captured, attached and shown, attached as lines
    SCOPED_TRACE(kind);
    // A stop source cannot be reset once a stop was requested, so each kind of run needs a new
    // one.
    stop = std::stop_source();
    // Otherwise the id left by the previous round's child, already gone, could be taken for this
    // one's.
    std::filesystem::remove(file("pid"));
    DelayedStop request(stop, 300ms);
    const RunError::Kind ended =
        kind == 0 ? runner.run_captured(kChild, long_child, 60s, control()).error().kind
                  : runner.run_attached(kChild, long_child, {}, OutputMode::Shown, kind == 1 ? control() : to_lines())
                        .error()
                        .kind;
    EXPECT_LT(request.since_request(), 1s);
    EXPECT_EQ(ended, RunError::Kind::Stopped);
    EXPECT_TRUE(gone_soon(id_in("pid")));
  }

  // A run asked for after the request starts nothing.
  const auto captured = runner.run_captured(kChild, {"pid", file("late")}, 5s, control());
  // The stop requested in the last round still holds, so both controls carry a request made before
  // their run. The missing file shows that the child was not started.
  const auto attached = runner.run_attached(kChild, {"pid", file("late")}, {}, OutputMode::Shown, control());
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.error().kind, RunError::Kind::Stopped);
  ASSERT_FALSE(attached.ok());
  EXPECT_EQ(attached.error().kind, RunError::Kind::Stopped);
  EXPECT_FALSE(std::filesystem::exists(file("late")));
}

TEST_F(ChildRunControlTest, OutputLimitsEndTheChildOnceItPassesThem) {
  RunControl limited = control();
  // Counts for each stream on its own: 100000 bytes on both, 200000 together, still pass, and
  // 100001 on one stream do not.
  limited.output_limit = 100000;
  const auto exact = runner.run_captured(kChild, {"out-bytes", "100000", "a", "err-bytes", "100000", "b"}, 20s, limited);
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  EXPECT_EQ(exact.value().stdout_text.size(), 100000u);
  EXPECT_EQ(exact.value().stderr_text.size(), 100000u);
  // The child would sleep on after its output, so the result OutputTooLarge shows that it was
  // ended for its size and not by the time limit.
  const auto over = runner.run_captured(kChild, {"out-bytes", "100001", "a", "sleep", "60000"}, 60s, limited);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, RunError::Kind::OutputTooLarge);

  // A file the child writes (its environment, far more than four bytes), watched while it runs.
  RunControl capped = control();
  // The same path that the child is told to write, and the size is taken from this file, not from
  // the pipes.
  capped.output_file = temp.path() / "download";
  capped.output_file_limit = 4;
  const auto start = std::chrono::steady_clock::now();
  const auto outgrown =
      runner.run_captured(kChild, {"environment", file("download"), "sleep", "60000"}, 60s, capped);
  ASSERT_FALSE(outgrown.ok());
  EXPECT_EQ(outgrown.error().kind, RunError::Kind::OutputTooLarge);
  // Far less than the child's sleep of 60 s: a size checked only after the child ended would come
  // too late.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(ChildRunControlTest, AttachedOutputReachesTheReceiverAsLinesOnTheCallingThread) {
  // Covers the edges of cutting lines: "\r\n" and "\n" both end a line and are removed, an empty
  // line is kept, and "no end" is delivered although no line end follows it.
  const std::vector<std::string> steps = {"out", "one\r\n\ntwo\n", "err", "said\n", "out", "no end", "exit", "4"};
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
    // The fixture's records are shared by the cases, so lines left from one would be counted in
    // the next.
    lines.clear();
    receiving_threads.clear();
    SystemRunner mode_runner(c.hide_console);
    const auto run = mode_runner.run_attached(kChild, steps, {}, c.mode, to_lines());
    ASSERT_TRUE(run.ok()) << run.error().text();
    EXPECT_EQ(run.value(), 4);
    // With ErrorsOnly no standard line arrives and the lookup creates an empty list, equal to the
    // expected one. The error line arrives in each mode.
    EXPECT_EQ(lines[OutputStream::Standard], c.out);
    EXPECT_EQ(lines[OutputStream::Error], std::vector<std::string>{"said"});
    // Lines handed over on the caller's own thread let a receiver change its data without a lock.
    for (const std::thread::id id : receiving_threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace velmo::testing
