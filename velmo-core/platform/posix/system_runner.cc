/*
 * Runs programs as child processes, either collecting their output or attaching it to this
 * process's streams or to a line receiver. A run resolves the program on PATH, starts it with its
 * three streams chosen, wraps the process id in a supervised child and leaves the waiting to
 * supervise_captured or supervise_attached. Where output is piped, two sources feed the readers
 * while one stop pipe, shared by both, can wake them. The write ends handed to the child must be
 * closed here straight after the start, or the sources would never see the end of the output.
 */
#include "platform/system_runner.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/text.h"
#include "platform/child_supervision.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/posix/child_process.h"
#include "platform/posix/pipe.h"
#include "platform/system.h"

namespace velmo {
namespace {

using posix::Descriptor;
using posix::Pipe;
using posix::open_pipe;

using namespace std::chrono_literals;

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kMostDrainReads = 16;  // the largest pipe buffer Linux gives by default

// One read; the end of the stream and read errors both end the stream (what came before an
// error is kept).
OutputSource::Step read_once(int fd, std::string& bytes) {
  char buffer[kChunk];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
    return OutputSource::Step::More;
  }
  // A non-blocking read end can report readiness and still have nothing to give; More sends the
  // caller back to its poll instead of ending the stream.
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return OutputSource::Step::More;
  return OutputSource::Step::End;
}

// An output pipe's read end, read until it ends or the stop pipe's write end is closed
// (which makes its read end readable for good).
class PipeSource final : public OutputSource {
 public:
  // Takes over the output descriptor but only borrows the stop pipe's, so the Pipe must outlive
  // this source.
  PipeSource(Descriptor fd, const Pipe& stop) : fd_(std::move(fd)), stop_(stop.read_end.get()) {}

  Step read(std::string& bytes) override {
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) return Step::End;
    }
    // Any event counts, not just POLLIN: a pipe whose writers have all gone may report only
    // POLLHUP, and the read then finds the end. Output is taken before the stop pipe is looked at,
    // so bytes that are ready together with a wake are kept, and End wins over Woken.
    if (fds[0].revents != 0 && read_once(fd_.get(), bytes) == Step::End) return Step::End;
    return fds[1].revents != 0 ? Step::Woken : Step::More;
  }

  // Takes what is still in the pipe without waiting, which needs the non-blocking read end. At
  // most 16 reads of 64 KiB, 1 MiB in all, so a grandchild that keeps writing cannot hold it here
  // forever.
  void drain(std::string& bytes) override {
    char buffer[kChunk];
    for (int reads = 0; reads < kMostDrainReads; ++reads) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  Descriptor fd_;
  int stop_;
};

// Closing the one write end wakes both sources, since each polls the same read end. A second wake
// finds the descriptor already reset and does nothing.
class PipeWake final : public ReaderWake {
 public:
  explicit PipeWake(Pipe& stop) : stop_(stop) {}
  void wake() override { stop_.write_end.reset(); }

 private:
  Pipe& stop_;
};

// Holds just the process id: destroying it neither ends nor reaps the process, so that has to
// happen through its methods.
class Child final : public SupervisedChild {
 public:
  explicit Child(int pid) : pid_(pid) {}

  Look look() override {
    const posix::ChildPoll poll = posix::poll_child(pid_);
    Look look;
    look.exit_code = poll.exit_code;
    look.error = poll.error;
    if (poll.state == posix::ChildPoll::State::Ended) look.state = Look::State::Ended;
    if (poll.state == posix::ChildPoll::State::WaitFailed) look.state = Look::State::WaitFailed;
    return look;
  }
  bool wait_until_ended(std::chrono::milliseconds most) override { return posix::wait_until_ended(pid_, most); }
  void pause(std::chrono::milliseconds most, const std::stop_token& stop) override {
    sleep_unless_stopped(most, stop);
  }
  void kill() override { posix::kill_and_reap(pid_); }
  // SIGTERM first, so that a runtime command can let go of what it holds.
  void end() override { posix::end_child(pid_); }

 private:
  int pid_;
};

// An attached run whose output goes to the run's line receiver instead of this process's
// streams: standard output (unless errors_only) and standard error are pipes, and every line
// reaches the receiver on the calling thread.
RunResult<std::optional<std::int32_t>> run_with_output_lines(posix::ChildSpec spec, bool errors_only,
                                                            const RunControl& control) {
  Pipe out, err, stop;
  int error = open_pipe(out, true);
  if (error == 0) error = open_pipe(err, true);
  if (error == 0) error = open_pipe(stop, false);
  if (error != 0) return RunError::failed(system_error_text(error));
  spec.standard_input = posix::kNullDevice;
  // With errors_only nothing holds the output pipe's write end once it is closed below, so that
  // source ends at its first read and needs no special case.
  spec.standard_output = errors_only ? posix::kNullDevice : out.write_end.get();
  spec.standard_error = err.write_end.get();
  RunResult<int> child = posix::spawn_child(spec);
  out.write_end.reset();
  err.write_end.reset();
  if (!child.ok()) return child.error();
  Child supervised(child.value());
  PipeSource out_source(std::move(out.read_end), stop), err_source(std::move(err.read_end), stop);
  PipeWake wake(stop);
  // Declared after the sources, the wake and the stop pipe, so it is destroyed before them.
  OutputReaders readers(out_source, err_source, wake, 0);
  OutputLineSplitter splitters[2] = {OutputLineSplitter(OutputStream::Standard, control.lines),
                                     OutputLineSplitter(OutputStream::Error, control.lines)};
  return supervise_attached(supervised, &readers, splitters, control);
}

// A regular file that this user may run; a folder or a file without the run bit earlier
// on PATH is passed over, as a shell passes it over.
bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Gives the first match in PATH order. A name with a slash is taken as a path and returned
// unchecked; a name found nowhere comes back unchanged, leaving the failure to the start of the
// child.
std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  if (const auto path = environment_variable("PATH")) {
    for (const std::string& folder : split(*path, kPathSeparator)) {
      // An empty PATH entry means the current folder: "tool" becomes "./tool".
      const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return program;
}

// Every hit of the search contains a slash, so a result equal to the plain name means nothing was
// found. A name that has a slash itself gives false without a look at the file.
bool program_found(const std::string& program) {
  return program.find('/') == std::string::npos && find_program(program) != program;
}

RunResult<CapturedOutput> SystemRunner::run_captured(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::seconds time_limit, const RunControl& control) {
  if (control.stop.stop_requested()) return RunError::stopped();
  // Taken before the pipes and the start, so both count towards the time limit.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  Pipe out, err, stop;
  int error = open_pipe(out, true);
  if (error == 0) error = open_pipe(err, true);
  if (error == 0) error = open_pipe(stop, false);
  if (error != 0) return RunError::failed(system_error_text(error));

  // hide_console changes nothing here: standard input is empty and both outputs are piped.
  posix::ChildSpec spec;
  spec.executable = find_program(program);
  spec.arguments = arguments;
  spec.standard_output = out.write_end.get();
  spec.standard_error = err.write_end.get();
  posix::TerminationSignalsHeld held(control.only_asks);
  posix::AskingChild asking(control.only_asks);
  RunResult<int> child = posix::spawn_child(spec);
  out.write_end.reset();
  err.write_end.reset();
  if (!child.ok()) return child.error();
  // The order matters: the child's id is handed to asking while held is still in force, and only
  // then is held released.
  asking.started(child.value());
  held.release();
  Child supervised(child.value());
  PipeSource out_source(std::move(out.read_end), stop), err_source(std::move(err.read_end), stop);
  PipeWake wake(stop);
  OutputReaders readers(out_source, err_source, wake, control.output_limit);
  return supervise_captured(supervised, readers, deadline, control);
}

// Has no time limit of its own, unlike a captured run. The environment is passed on by address, so
// it must stay alive until the child has started.
RunResult<std::optional<std::int32_t>> SystemRunner::run_attached(
    const std::string& program, const std::vector<std::string>& arguments,
    const Environment& environment, OutputMode mode, const RunControl& control) {
  if (control.stop.stop_requested()) return RunError::stopped();
  posix::ChildSpec spec;
  spec.executable = find_program(program);
  spec.arguments = arguments;
  spec.added_environment = &environment;
  // Decided before hide_console_ is looked at, so a receiver gets its lines from a run with a
  // hidden console too. Interactive and Silent runs never use the receiver.
  if (control.lines && mode != OutputMode::Interactive && mode != OutputMode::Silent) {
    return run_with_output_lines(spec, mode == OutputMode::ErrorsOnly, control);
  }
  if (hide_console_ || mode == OutputMode::Silent) {
    spec.standard_input = posix::kNullDevice;
    spec.standard_output = posix::kNullDevice;
    spec.standard_error = posix::kNullDevice;
  } else {
    // Only Interactive lets the child read this process's input; in the other modes it meets the
    // end of input at once.
    spec.standard_input = mode == OutputMode::Interactive ? posix::kInherited : posix::kNullDevice;
    spec.standard_output = mode == OutputMode::ErrorsOnly ? posix::kNullDevice : posix::kInherited;
    spec.standard_error = posix::kInherited;
  }
  RunResult<int> child = posix::spawn_child(spec);
  if (!child.ok()) return child.error();
  Child supervised(child.value());
  // No readers or splitters: the child writes straight to the inherited streams or the null
  // device, so there is nothing to collect here.
  return supervise_attached(supervised, nullptr, nullptr, control);
}

}  // namespace velmo
