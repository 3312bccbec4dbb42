// Fakes for every outside effect of a CoreContext: scripted runner, recording sink, prober
// with scripted answers, a sleeper that never sleeps, fixed random bytes, a recording opener.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "context/context.h"
#include "platform/program_runner.h"

namespace velmo::testing {

struct RunnerCall {
  std::string program;
  std::vector<std::string> arguments;
  Environment environment;  // attached runs only
  bool attached = false;
  OutputMode mode = OutputMode::Shown;
  std::chrono::seconds time_limit{0};
  // What the call's RunControl asked for.
  bool stoppable = false;         // it carried a stop token that can be stopped
  std::size_t output_limit = 0;   // captured runs
  std::filesystem::path output_file{};   // captured runs: the file it may write, and its cap
  std::uint64_t output_file_limit = 0;
  bool to_sink = false;           // attached runs: its lines go to a receiver

  std::string command_line() const;  // program and arguments joined with single spaces
};

// Scripted replies by command line ("podman ps -a ..."). Each reply is used once, in order
// of scripting; the last reply for a command line repeats when it is marked sticky. An
// unscripted call fails the test and answers ProgramNotFound. As the system runner does, a
// call made after its stop token was stopped runs nothing (and is not recorded) and answers
// Stopped, and a captured reply beyond the call's output limit answers OutputTooLarge.
class FakeRunner final : public ProgramRunner {
 public:
  struct Reply {
    std::optional<RunError> error;
    CapturedOutput output;                     // captured runs
    std::optional<std::int32_t> attached_exit;  // attached runs
    // Attached runs whose lines go to a receiver: handed to it, in order, before the exit.
    std::vector<std::pair<OutputStream, std::string>> lines = {};
    // Looks at the still running child before it ends (after the lines): the call's
    // keep_waiting is asked this often, and a false ends the run with Stopped.
    int looks = 0;
  };

  // Captured reply with exit code.
  void reply(const std::string& command_line, std::string stdout_text, int exit_code = 0,
             std::string stderr_text = {});
  void reply_error(const std::string& command_line, RunError error);
  void reply_attached(const std::string& command_line, std::optional<std::int32_t> exit_code,
                      std::vector<std::pair<OutputStream, std::string>> lines = {});
  // Every call whose command line starts with prefix gets this reply, again and again.
  void always(const std::string& prefix, Reply reply);

  RunResult<CapturedOutput> run_captured(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         std::chrono::seconds time_limit,
                                         const RunControl& control = {}) override;
  RunResult<std::optional<std::int32_t>> run_attached(const std::string& program,
                                                      const std::vector<std::string>& arguments,
                                                      const Environment& environment,
                                                      OutputMode mode,
                                                      const RunControl& control = {}) override;

  std::vector<RunnerCall> calls() const;
  std::vector<std::string> command_lines() const;

  // Called with each recorded call before it is answered (a test may request a stop there).
  std::function<void(const RunnerCall&)> on_call;

 private:
  std::optional<Reply> take(const RunnerCall& call);

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Reply>> replies_;
  std::vector<std::pair<std::string, Reply>> always_;
  std::vector<RunnerCall> calls_;
};

// Records the lines, and the programs' lines and download records apart as well (the
// programs' lines also reach text() as the default sink writes them).
class RecordingSink final : public ProgressSink {
 public:
  void write(std::string_view bytes) override { text_ += bytes; }
  void program_line(OutputStream stream, std::string_view line) override {
    program_lines_.emplace_back(stream, std::string(line));
    ProgressSink::program_line(stream, line);
  }
  void progress(const PullProgress& progress) override { downloads_.push_back(progress); }

  const std::string& text() const { return text_; }
  std::vector<std::string> lines() const;
  const std::vector<std::pair<OutputStream, std::string>>& program_lines() const { return program_lines_; }
  const std::vector<PullProgress>& downloads() const { return downloads_; }

 private:
  std::string text_;
  std::vector<std::pair<OutputStream, std::string>> program_lines_;
  std::vector<PullProgress> downloads_;
};

// A context whose every service is a fake. The fakes live as long as the fixture.
struct FakeWorld {
  FakeRunner runner;
  RecordingSink output;
  std::vector<std::chrono::milliseconds> sleeps;
  std::deque<ProbeAnswer> probe_answers;  // front first, the last repeats; empty: no answer
  std::vector<std::pair<std::uint16_t, std::string>> probes;
  std::vector<std::string> opened;
  unsigned char random_byte = 0xab;  // every random byte
  bool random_fails = false;
  std::chrono::steady_clock::time_point steady{};
  std::chrono::system_clock::time_point wall{};
  std::stop_source stop;               // the context's stop token is this source's
  std::function<void()> on_sleep;      // called in each sleep, after it is recorded

  CoreContext context(const std::filesystem::path& data_folder, std::string system_name = "linux");
};

}  // namespace velmo::testing
