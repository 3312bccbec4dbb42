/*
 * Answers program runs, probes, sleeps and requests for random bytes from scripted values. Tests
 * queue replies by command line; a run builds a RunnerCall, take() records it and picks a reply,
 * and the run turns that into a stop, an error or a result. FakeWorld::context() wires the runner,
 * the sink and lambdas over the world's own fields into a CoreContext, so a test can read back
 * afterwards what was asked for.
 */
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/text.h"

namespace velmo::testing {

std::string RunnerCall::command_line() const {
  std::string line = program;
  // Nothing is quoted, so the arguments {"a b"} and {"a", "b"} give the same line and share one
  // queue of replies.
  for (const std::string& argument : arguments) line += " " + argument;
  return line;
}

void FakeRunner::reply(const std::string& command_line, std::string stdout_text, int exit_code,
                       std::string stderr_text) {
  Reply reply;
  reply.output = CapturedOutput{std::move(stdout_text), std::move(stderr_text), exit_code};
  std::lock_guard lock(mutex_);
  replies_[command_line].push_back(std::move(reply));
}

void FakeRunner::reply_error(const std::string& command_line, RunError error) {
  Reply reply;
  reply.error = std::move(error);
  std::lock_guard lock(mutex_);
  replies_[command_line].push_back(std::move(reply));
}

void FakeRunner::reply_attached(const std::string& command_line, std::optional<std::int32_t> exit_code,
                                std::vector<std::pair<OutputStream, std::string>> lines) {
  Reply reply;
  reply.attached_exit = exit_code;
  reply.lines = std::move(lines);
  std::lock_guard lock(mutex_);
  replies_[command_line].push_back(std::move(reply));
}

void FakeRunner::always(const std::string& prefix, Reply reply) {
  std::lock_guard lock(mutex_);
  always_.emplace_back(prefix, std::move(reply));
}

// A queued reply for the exact command line wins over the prefixes of always(), which are tried in
// the order they were added. A used-up queue stays in the map but empty, so later calls fall
// through to the prefixes.
std::optional<FakeRunner::Reply> FakeRunner::take(const RunnerCall& call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  // Called with the mutex released: the callback may script the reply to this very call or read
  // calls(), and both lock the same non-recursive mutex.
  if (on_call) on_call(call);
  std::lock_guard lock(mutex_);
  const std::string line = call.command_line();
  auto found = replies_.find(line);
  if (found != replies_.end() && !found->second.empty()) {
    Reply reply = found->second.front();
    found->second.pop_front();
    return reply;
  }
  for (const auto& [prefix, reply] : always_) {
    if (starts_with(line, prefix)) return reply;
  }
  return std::nullopt;
}

namespace {

// With looks = 3, keep_waiting is asked up to three times, and a false at the second look ends the
// run there. Without looks or without a callback, the child counts as having ended by itself.
bool keeps_waiting(const FakeRunner::Reply& reply, const RunControl& control) {
  for (int look = 0; look < reply.looks && control.keep_waiting; ++look) {
    if (!control.keep_waiting()) return false;
  }
  return true;
}

}  // namespace

RunResult<CapturedOutput> FakeRunner::run_captured(const std::string& program,
                                                   const std::vector<std::string>& arguments,
                                                   std::chrono::seconds time_limit, const RunControl& control) {
  if (control.stop.stop_requested()) return RunError::stopped();
  RunnerCall call{program, arguments, {}, false, OutputMode::Shown, time_limit};
  call.stoppable = control.stop.stop_possible();
  call.output_limit = control.output_limit;
  call.output_file = control.output_file;
  call.output_file_limit = control.output_file_limit;
  std::optional<Reply> reply = take(call);
  if (!reply) {
    ADD_FAILURE() << "unexpected captured run: " << call.command_line();
    return RunError::program_not_found();
  }
  if (!keeps_waiting(*reply, control)) return RunError::stopped();
  if (reply->error) return *reply->error;
  const std::size_t limit = control.output_limit;
  // Each stream is measured apart and may fill the limit exactly: with a limit of 4, four bytes on
  // both pass, five on either do not. 0 means no limit.
  if (limit != 0 && (reply->output.stdout_text.size() > limit || reply->output.stderr_text.size() > limit)) {
    return RunError::output_too_large();
  }
  return reply->output;
}

RunResult<std::optional<std::int32_t>> FakeRunner::run_attached(const std::string& program,
                                                                const std::vector<std::string>& arguments,
                                                                const Environment& environment,
                                                                OutputMode mode, const RunControl& control) {
  if (control.stop.stop_requested()) return RunError::stopped();
  RunnerCall call{program, arguments, environment, true, mode, std::chrono::seconds(0)};
  call.stoppable = control.stop.stop_possible();
  call.to_sink = control.lines && mode != OutputMode::Interactive;
  std::optional<Reply> reply = take(call);
  if (!reply) {
    ADD_FAILURE() << "unexpected attached run: " << call.command_line();
    return RunError::program_not_found();
  }
  // Without a receiver the scripted lines are dropped and keep_waiting is not asked, whatever
  // looks says. A scripted error is returned after the lines, so a program can print something and
  // then fail.
  if (call.to_sink) {
    for (const auto& [stream, line] : reply->lines) control.lines(stream, line);
    if (!keeps_waiting(*reply, control)) return RunError::stopped();
  }
  if (reply->error) return *reply->error;
  return reply->attached_exit;
}

std::vector<RunnerCall> FakeRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeRunner::command_lines() const {
  std::vector<std::string> lines;
  for (const RunnerCall& call : calls()) lines.push_back(call.command_line());
  return lines;
}

std::vector<std::string> RecordingSink::lines() const { return split_lines(text_); }

// The context holds pointers into this object and lambdas that capture it, so the world must stay
// in place and outlive the context. system_name must be one that system_named() resolves, as the
// result is dereferenced at once.
CoreContext FakeWorld::context(const std::filesystem::path& data_folder, std::string system_name) {
  CoreContext context;
  context.data_folder = data_folder;
  context.runner = &runner;
  context.output = &output;
  context.prober = [this](std::uint16_t port, const std::string& path, std::stop_token) -> ProbeAnswer {
    probes.emplace_back(port, path);
    if (probe_answers.empty()) return ProbeAnswer{};
    // Copied, since the pop destroys the front element. With answers A and B scripted, three
    // probes get A, B, B.
    const ProbeAnswer answer = probe_answers.front();
    if (probe_answers.size() > 1) probe_answers.pop_front();  // the last answer repeats
    return answer;
  };
  // Both clocks jump by the duration before on_sleep runs, so a loop with a deadline reaches it
  // without real waiting and the callback sees the new time.
  context.sleeper = [this](std::chrono::milliseconds duration, std::stop_token) {
    sleeps.push_back(duration);
    steady += duration;
    wall += duration;
    if (on_sleep) on_sleep();
  };
  context.random = [this](unsigned char* buffer, std::size_t size) -> Outcome {
    if (random_fails) return fail("The operating system gave no random data.");
    std::memset(buffer, random_byte, size);
    return Outcome::success();
  };
  context.opener = [this](const std::string& address) -> Outcome {
    opened.push_back(address);
    return Outcome::success();
  };
  context.system = *system_named(system_name);
  context.stop = stop.get_token();
  context.steady_now = [this] { return steady; };
  context.wall_now = [this] { return wall; };
  return context;
}

}  // namespace velmo::testing
