/*
 * Runs a program as a child process in a job object, either collecting its output or letting it
 * use the console, and finds where a program is. A run makes the job, pipes and wake-up first,
 * spawns the child, closes its own write ends, and then hands a Child and the readers to the
 * supervising function. The two PipeSource objects share one EventWake, so a single signal frees
 * both from a waiting read. These objects hold references and raw handles to one another, so each
 * is declared after what it depends on and destroyed before it.
 */
#include "platform/system_runner.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "platform/child_supervision.h"
#include "platform/environment.h"
#include "platform/system.h"
#include "platform/win32/child_process.h"
#include "platform/win32/output_pipe.h"
#include "platform/win32/wide_text.h"

namespace velmo {
namespace {

constexpr DWORD kChunk = 64 * 1024;
// Bounds one drain to 16 reads of at most 64 KiB, 1 MiB in all, so a process that keeps writing
// cannot hold the drain forever.
constexpr int kMostDrainReads = 16;

// Manual-reset and not set at first: once set it stays set until ResetEvent, so one signal can be
// seen by several waiters.
win32::Handle new_event() { return win32::Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// The readers' wake-up: one event for both streams, set for good.
class EventWake final : public ReaderWake {
 public:
  EventWake() : event_(new_event()) {}
  explicit operator bool() const { return static_cast<bool>(event_); }
  HANDLE get() const { return event_.get(); }
  void wake() override {
    if (event_) SetEvent(event_.get());
  }

 private:
  win32::Handle event_;
};

// An output pipe's read end, read with overlapped I/O so that a read can stop waiting
// (CancelIoEx) once the wake-up comes.
class PipeSource final : public OutputSource {
 public:
  PipeSource(win32::Handle pipe, const EventWake& wake)
      : pipe_(std::move(pipe)), io_(new_event()), wake_(wake), buffer_(kChunk, '\0') {}
  explicit operator bool() const { return static_cast<bool>(io_); }

  // The wake-up is tested first because read_once gives false for it too, and it must not pass for
  // the end of the stream. Bytes may have been appended whichever step comes back.
  Step read(std::string& bytes) override {
    bool woken = false;
    const bool done = read_once(bytes, kChunk, true, woken);
    if (woken) return Step::Woken;
    return done ? Step::More : Step::End;
  }

  // Takes what already lies in the pipe without waiting for more. With 150000 bytes there, the
  // reads ask for 65536, 65536 and 18928, and the next peek finds 0 and returns.
  void drain(std::string& bytes) override {
    for (int reads = 0; reads < kMostDrainReads; ++reads) {
      DWORD available = 0;
      // Peeking comes before each read because a read of an empty pipe would wait for as long as
      // some process holds the write end.
      if (!PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
      bool woken = false;
      if (!read_once(bytes, std::min(available, kChunk), false, woken)) return;
    }
  }

 private:
  // One overlapped read of up to size bytes; false at the end of the stream, on an error, and
  // when the wake-up came first (what arrived before is kept).
  bool read_once(std::string& bytes, DWORD size, bool wait_for_wake, bool& woken) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = io_.get();
    ResetEvent(overlapped.hEvent);
    // ERROR_IO_PENDING is the usual answer of an overlapped read that has to wait. Other errors
    // end the stream, among them the broken pipe reported once the last write end is closed.
    if (!ReadFile(pipe_.get(), buffer_.data(), size, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    if (wait_for_wake) {
      HANDLE events[2] = {overlapped.hEvent, wake_.get()};
      // When both events are set the lower index is reported, so a finished read wins over the
      // wake-up and its bytes count as an ordinary step.
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &overlapped);
        woken = true;
      }
    }
    DWORD got = 0;
    // Waits (TRUE) even after a cancel: the system may use overlapped and buffer_ until the read
    // has really finished, and overlapped lives on this stack frame. A read that completed just
    // before the cancel still reports its bytes here.
    const bool done = GetOverlappedResult(pipe_.get(), &overlapped, &got, TRUE) != 0;
    bytes.append(buffer_.data(), got);
    return done && !woken;
  }

  win32::Handle pipe_;
  win32::Handle io_;
  // Held by reference, so the EventWake must outlive this source.
  const EventWake& wake_;
  // Target of the pending read, so it keeps its size of kChunk; no read asks for more than that.
  std::string buffer_;
};

// Ends the child and every process it started (those that left the job excepted).
void end_tree(HANDLE job, const win32::Child& child) {
  // A child outside the job, or a job that cannot be ended, leaves ending the child process alone
  // as the fallback.
  if (!child.in_job || !TerminateJobObject(job, 1)) TerminateProcess(child.process.get(), 1);
  // Termination is only started by the calls above; after this wait the process has ended and its
  // exit code is final.
  WaitForSingleObject(child.process.get(), INFINITE);
}

// The exit code of an ended child.
std::optional<std::int32_t> exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return std::nullopt;
  // Windows codes are unsigned, so large ones turn negative: 0xC0000005 becomes -1073741819.
  return static_cast<std::int32_t>(code);
}

// Shows a spawned process to the supervisor. It owns neither the job nor the win32::Child, and
// both must outlive it.
class Child final : public SupervisedChild {
 public:
  Child(HANDLE job, const win32::Child& child) : job_(job), child_(child) {}

  Look look() override {
    Look look;
    // A time-out of 0 makes this a poll. WAIT_TIMEOUT matches neither branch below and leaves the
    // state and exit code of a fresh Look.
    const DWORD waited = WaitForSingleObject(child_.process.get(), 0);
    if (waited == WAIT_FAILED) {
      look.state = Look::State::WaitFailed;
      look.error = win32::last_error_text();
    } else if (waited == WAIT_OBJECT_0) {
      look.state = Look::State::Ended;
      look.exit_code = exit_code_of(child_.process.get());
    }
    return look;
  }
  bool wait_until_ended(std::chrono::milliseconds most) override {
    // Returns early when the child ends. A negative time is raised to 0, since -1 cast to DWORD
    // would be INFINITE.
    WaitForSingleObject(child_.process.get(), static_cast<DWORD>(std::max<long long>(most.count(), 0)));
    return true;
  }
  // The stop token is not watched here, so a stop request is noticed after at most the given time;
  // the end of the child cuts the pause short.
  void pause(std::chrono::milliseconds most, const std::stop_token&) override { (void)wait_until_ended(most); }
  void kill() override { end_tree(job_, child_); }
  void end() override { end_tree(job_, child_); }

 private:
  HANDLE job_;
  const win32::Child& child_;
};

// True for whatever exists and is not a directory; a path whose attributes cannot be read counts
// as absent.
bool is_regular_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Adds a backslash only where the folder lacks a separator: "C:\Tools" and "C:\Tools\" both give
// "C:\Tools\name". An empty folder gives the name alone.
std::wstring joined(std::wstring folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
  return folder + name;
}

// Every process the child starts joins the job, so a time-out ends the whole tree; a program
// that asks to leave it (a service that must outlive the command) may. The job of a run that
// only asks ends its processes when its last handle closes, which is at the latest when this
// process ends, however it ends.
win32::Handle new_job(bool only_asks = false) {
  // An empty handle tells the caller that no job could be made; both runs then fail before they
  // spawn anything.
  win32::Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_BREAKAWAY_OK | (only_asks ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0);
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

// What find_program gives for a program it finds: its name where PATH has it (the system's
// own search then starts the same file), else its path in Podman's folder.
std::optional<std::string> found_program(const std::string& program) {
  const std::wstring candidate = win32::wide(program + std::string(kProgramSuffix));
  if (const auto path = environment_variable("PATH")) {
    for (const std::string& folder : split(*path, kPathSeparator)) {
      // Empty entries, as from two separators in a row, are skipped; joined would otherwise turn
      // them into a look in the current folder.
      if (!folder.empty() && is_regular_file(joined(win32::wide(folder), candidate))) return program;
    }
  }
  // A text with a separator is a path already, so it is not looked for under the Podman folder.
  if (program.find_first_of("/\\") != std::string::npos) return std::nullopt;
  if (const auto program_files = non_empty_environment_variable("ProgramFiles")) {
    const std::wstring installed = joined(joined(joined(win32::wide(*program_files), L"RedHat"), L"Podman"), candidate);
    if (is_regular_file(installed)) return win32::utf8(installed);
  }
  return std::nullopt;
}

}  // namespace

// A program that is not found comes back unchanged, which leaves the outcome to the attempt to
// start it.
std::string find_program(const std::string& program) { return found_program(program).value_or(program); }

// Stricter than find_program: a text with a separator is refused here before any search.
bool program_found(const std::string& program) {
  return program.find_first_of("/\\") == std::string::npos && found_program(program).has_value();
}

RunResult<CapturedOutput> SystemRunner::run_captured(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::seconds time_limit, const RunControl& control) {
  if (control.stop.stop_requested()) return RunError::stopped();
  // Taken before the pipes and the child are made, so the setup counts against the limit: with 10
  // seconds and 1 spent on setup, the child has 9.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  win32::OutputPipe out, err;
  std::string error = win32::open_output_pipe(out);
  if (error.empty()) error = win32::open_output_pipe(err);
  if (!error.empty()) return RunError::failed(error);
  win32::Handle job = new_job(control.only_asks);
  if (!job) return RunError::failed(win32::last_error_text());
  EventWake wake;
  PipeSource out_source(std::move(out.read_end), wake), err_source(std::move(err.read_end), wake);
  if (!wake || !out_source || !err_source) return RunError::failed(win32::last_error_text());

  win32::ChildSpec spec;
  spec.executable = find_program(program);
  spec.arguments = arguments;
  spec.standard_output = win32::ChildStream::given(out.write_end.get());
  spec.standard_error = win32::ChildStream::given(err.write_end.get());
  if (hide_console_) spec.creation_flags |= CREATE_NO_WINDOW;
  spec.job = job.get();
  RunResult<win32::Child> started = win32::spawn_child(spec);
  // The child has its own handles by now. A pipe ends when its last write handle closes, so
  // keeping these open would leave the readers waiting after the child is gone.
  out.write_end.reset();
  err.write_end.reset();
  if (!started.ok()) return started.error();
  Child child(job.get(), started.value());
  OutputReaders readers(out_source, err_source, wake, control.output_limit);
  return supervise_captured(child, readers, deadline, control);
}

RunResult<std::optional<std::int32_t>> SystemRunner::run_attached(
    const std::string& program, const std::vector<std::string>& arguments,
    const Environment& environment, OutputMode mode, const RunControl& control) {
  if (control.stop.stop_requested()) return RunError::stopped();
  // Made without only_asks, so closing this handle does not end processes that are still running
  // in the job.
  win32::Handle job = new_job();
  if (!job) return RunError::failed(win32::last_error_text());
  win32::ChildSpec spec;
  spec.executable = find_program(program);
  spec.arguments = arguments;
  spec.added_environment = &environment;
  spec.job = job.get();
  // Interactive and Silent runs do not go to the receiver, even when there is one.
  const bool to_lines = control.lines && (mode == OutputMode::Shown || mode == OutputMode::ErrorsOnly);
  win32::OutputPipe out, err;
  if (to_lines) {
    // The shown streams go to the receiver, also when the console is hidden.
    std::string error = win32::open_output_pipe(out);
    if (error.empty()) error = win32::open_output_pipe(err);
    if (!error.empty()) return RunError::failed(error);
    if (hide_console_) spec.creation_flags |= CREATE_NO_WINDOW;
    // With ErrorsOnly no child writes to the out pipe; its reader meets the end of the stream once
    // the write end is closed below.
    if (mode == OutputMode::Shown) spec.standard_output = win32::ChildStream::given(out.write_end.get());
    spec.standard_error = win32::ChildStream::given(err.write_end.get());
  } else if (hide_console_ || mode == OutputMode::Silent) {
    spec.creation_flags |= CREATE_NO_WINDOW;
  } else {
    // Only an Interactive run gets this program's input. ErrorsOnly leaves standard output unset
    // and inherits the error stream alone.
    if (mode == OutputMode::Interactive) spec.standard_input = win32::ChildStream::inherited();
    if (mode != OutputMode::ErrorsOnly) spec.standard_output = win32::ChildStream::inherited();
    spec.standard_error = win32::ChildStream::inherited();
  }
  EventWake wake;
  PipeSource out_source(std::move(out.read_end), wake), err_source(std::move(err.read_end), wake);
  // Without a receiver the pipes were not opened and the sources stay unused, so their state
  // matters only for to_lines.
  if (to_lines && (!wake || !out_source || !err_source)) return RunError::failed(win32::last_error_text());
  RunResult<win32::Child> started = win32::spawn_child(spec);
  out.write_end.reset();
  err.write_end.reset();
  if (!started.ok()) return started.error();
  Child child(job.get(), started.value());
  if (!to_lines) return supervise_attached(child, nullptr, nullptr, control);
  OutputReaders readers(out_source, err_source, wake, 0);
  // Standard output first, errors second, the same order in which the readers were given their
  // sources.
  OutputLineSplitter splitters[2] = {OutputLineSplitter(OutputStream::Standard, control.lines),
                                     OutputLineSplitter(OutputStream::Error, control.lines)};
  return supervise_attached(child, &readers, splitters, control);
}

// Nothing is left to do here: the system ends the jobs made with only_asks when their last handle
// closes, at the latest with this process.
void end_asking_children() {}

}  // namespace velmo
