#include "platform/system_runner.h"

#include <windows.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/output_lines.h"
#include "platform/system.h"
#include "platform/win32/child_process.h"
#include "platform/win32/output_pipe.h"
#include "platform/win32/wide_text.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr DWORD kPollMilliseconds = 25;
// Once the child has ended, what it wrote is already in the pipes; only a grandchild that
// inherited them can keep them open. The readers get this long to see the end, then take
// what the pipes hold and stop, so a left-behind grandchild cannot hold the caller.
constexpr DWORD kReaderGraceMilliseconds = 250;
constexpr DWORD kChunk = 64 * 1024;
constexpr int kMostDrainReads = 16;

win32::Handle new_event() { return win32::Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// Reads the child's two output pipes, one thread each, while the caller waits for the
// child. The stop event wakes both readers; they take what the pipes hold and end, so the
// threads are always joined. output_limit: the most bytes each stream may hold (0: no
// limit); a stream that passes it stops being read, and over_limit() tells the caller to end
// the child. take() hands the caller what came since it last asked, for a caller that passes
// the output on as it comes.
class OutputReaders {
 public:
  OutputReaders(win32::OutputPipe& out, win32::OutputPipe& err, std::size_t output_limit = 0)
      : stop_(new_event()), output_limit_(output_limit) {
    streams_[0].pipe = std::move(out.read_end);
    streams_[1].pipe = std::move(err.read_end);
  }
  ~OutputReaders() { stop(); }
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;

  // Empty on success, else the system's description.
  std::string start() {
    if (!stop_) return win32::last_error_text();
    for (Stream& stream : streams_) {
      stream.ended = new_event();
      stream.io = new_event();
      if (!stream.ended || !stream.io) return win32::last_error_text();
    }
    try {
      for (Stream& stream : streams_) stream.thread = std::thread([this, &stream] { read(stream); });
    } catch (const std::system_error& error) {
      return error.code().message();
    }
    return {};
  }

  // Waits until both streams have ended or the time is up.
  void wait_for_end(DWORD most) {
    HANDLE ended[2] = {streams_[0].ended.get(), streams_[1].ended.get()};
    WaitForMultipleObjects(2, ended, TRUE, most);
  }

  void stop() {
    if (stop_) SetEvent(stop_.get());
    for (Stream& stream : streams_) {
      if (stream.thread.joinable()) stream.thread.join();
    }
  }

  std::string text(int index) const {
    std::lock_guard lock(mutex_);
    return decode_utf8_lossy(streams_[index].bytes);
  }

  std::string take(int index) {
    std::lock_guard lock(mutex_);
    std::string bytes;
    bytes.swap(streams_[index].bytes);
    return bytes;
  }

  bool over_limit() const {
    std::lock_guard lock(mutex_);
    return over_limit_;
  }

 private:
  struct Stream {
    win32::Handle pipe;
    win32::Handle io;
    win32::Handle ended;
    std::string bytes;  // guarded by mutex_
    std::size_t total = 0;
    std::thread thread;
  };

  // Keeps what a read brought; false once the stream has passed the output limit.
  bool keep(Stream& stream, const char* buffer, DWORD got) {
    std::lock_guard lock(mutex_);
    stream.bytes.append(buffer, got);
    stream.total += got;
    if (output_limit_ != 0 && stream.total > output_limit_) over_limit_ = true;
    return !(output_limit_ != 0 && stream.total > output_limit_);
  }

  // One overlapped read of up to size bytes; false at the end of the stream, on an error, and
  // when the stop event came first (what arrived before is kept).
  bool read_once(Stream& stream, char* buffer, DWORD size, bool wait_for_stop) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = stream.io.get();
    ResetEvent(overlapped.hEvent);
    if (!ReadFile(stream.pipe.get(), buffer, size, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    bool stopped = false;
    if (wait_for_stop) {
      HANDLE events[2] = {overlapped.hEvent, stop_.get()};
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(stream.pipe.get(), &overlapped);
        stopped = true;
      }
    }
    DWORD got = 0;
    const bool done = GetOverlappedResult(stream.pipe.get(), &overlapped, &got, TRUE) != 0;
    const bool within_limit = keep(stream, buffer, got);
    return done && !stopped && within_limit;
  }

  void drain(Stream& stream, char* buffer) {
    for (int reads = 0; reads < kMostDrainReads; ++reads) {
      DWORD available = 0;
      if (!PeekNamedPipe(stream.pipe.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
      if (!read_once(stream, buffer, std::min(available, kChunk), false)) return;
    }
  }

  void read(Stream& stream) {
    std::string buffer(kChunk, '\0');
    while (read_once(stream, buffer.data(), kChunk, true)) {
    }
    if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) drain(stream, buffer.data());
    stream.pipe.reset();
    SetEvent(stream.ended.get());
  }

  Stream streams_[2];
  win32::Handle stop_;
  const std::size_t output_limit_;
  mutable std::mutex mutex_;
  bool over_limit_ = false;
};

// A program that writes into a file of its own (curl's --output) can be capped only from
// outside: curl caps an answer of unknown length only once it has ended.
bool file_outgrown(const RunControl& control) {
  if (control.output_file.empty()) return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(control.output_file, error);
  return !error && size > control.output_file_limit;
}

// Ends the child and every process it started (those that left the job excepted).
void end_tree(HANDLE job, const win32::Child& child) {
  if (!child.in_job || !TerminateJobObject(job, 1)) TerminateProcess(child.process.get(), 1);
  WaitForSingleObject(child.process.get(), INFINITE);
}

bool is_regular_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring joined(std::wstring folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
  return folder + name;
}

// The exit code of an ended child.
std::optional<std::int32_t> exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return std::nullopt;
  return static_cast<std::int32_t>(code);
}

// Every process the child starts joins the job, so a time-out ends the whole tree; a program
// that asks to leave it (a service that must outlive the command) may. The job of a run that
// only asks ends its processes when its last handle closes, which is at the latest when this
// process ends, however it ends.
win32::Handle new_job(bool only_asks = false) {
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
      if (!folder.empty() && is_regular_file(joined(win32::wide(folder), candidate))) return program;
    }
  }
  if (program.find_first_of("/\\") != std::string::npos) return std::nullopt;
  if (const auto program_files = non_empty_environment_variable("ProgramFiles")) {
    const std::wstring installed = joined(joined(joined(win32::wide(*program_files), L"RedHat"), L"Podman"), candidate);
    if (is_regular_file(installed)) return win32::utf8(installed);
  }
  return std::nullopt;
}

}  // namespace

std::string find_program(const std::string& program) { return found_program(program).value_or(program); }

bool program_found(const std::string& program) {
  return program.find_first_of("/\\") == std::string::npos && found_program(program).has_value();
}

RunResult<CapturedOutput> SystemRunner::run_captured(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::seconds time_limit, const RunControl& control) {
  if (control.stop.stop_requested()) return RunError::stopped();
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  win32::OutputPipe out, err;
  std::string error = win32::open_output_pipe(out);
  if (error.empty()) error = win32::open_output_pipe(err);
  if (!error.empty()) return RunError::failed(error);
  win32::Handle job = new_job(control.only_asks);
  if (!job) return RunError::failed(win32::last_error_text());

  win32::ChildSpec spec;
  spec.executable = find_program(program);
  spec.arguments = arguments;
  spec.standard_output = win32::ChildStream::given(out.write_end.get());
  spec.standard_error = win32::ChildStream::given(err.write_end.get());
  if (hide_console_) spec.creation_flags |= CREATE_NO_WINDOW;
  spec.job = job.get();
  RunResult<win32::Child> started = win32::spawn_child(spec);
  out.write_end.reset();
  err.write_end.reset();
  if (!started.ok()) return started.error();
  const win32::Child& child = started.value();

  OutputReaders readers(out, err, control.output_limit);
  const std::string not_started = readers.start();
  if (!not_started.empty()) {
    end_tree(job.get(), child);
    return RunError::failed(not_started);
  }
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), kPollMilliseconds));
    const DWORD waited = WaitForSingleObject(child.process.get(), wait);
    if (waited == WAIT_FAILED) return RunError::failed(win32::last_error_text());
    if (waited == WAIT_OBJECT_0) {
      readers.wait_for_end(kReaderGraceMilliseconds);
      readers.stop();
      if (readers.over_limit()) return RunError::output_too_large();
      return CapturedOutput{readers.text(0), readers.text(1), exit_code_of(child.process.get())};
    }
    if (readers.over_limit() || file_outgrown(control)) {
      end_tree(job.get(), child);
      return RunError::output_too_large();
    }
    if (control.stop.stop_requested() || (control.keep_waiting && !control.keep_waiting())) {
      end_tree(job.get(), child);
      return RunError::stopped();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      end_tree(job.get(), child);
      return RunError::no_answer_in_time();
    }
  }
}

namespace {

// Waits for an attached child, ending it (and what it started) once a stop is requested.
// With readers, what they bring is handed to the splitters on this thread as it comes.
RunResult<std::optional<std::int32_t>> wait_attached(HANDLE job, const win32::Child& child, const RunControl& control,
                                                     OutputReaders* readers, OutputLineSplitter* splitters) {
  auto pass_on = [&] {
    if (!readers) return;
    for (int index = 0; index < 2; ++index) splitters[index].feed(readers->take(index));
  };
  auto finish = [&] {
    if (!readers) return;
    readers->stop();
    pass_on();
    for (int index = 0; index < 2; ++index) splitters[index].finish();
  };
  while (true) {
    const DWORD waited = WaitForSingleObject(child.process.get(), kPollMilliseconds);
    if (waited == WAIT_FAILED) {
      const std::string error = win32::last_error_text();
      finish();
      return RunError::failed(error);
    }
    if (waited == WAIT_OBJECT_0) {
      if (readers) readers->wait_for_end(kReaderGraceMilliseconds);
      finish();
      return exit_code_of(child.process.get());
    }
    pass_on();
    // Only a run whose lines go to a receiver is asked, as on other systems.
    if (control.stop.stop_requested() || (readers && control.keep_waiting && !control.keep_waiting())) {
      end_tree(job, child);
      finish();
      return RunError::stopped();
    }
  }
}

}  // namespace

RunResult<std::optional<std::int32_t>> SystemRunner::run_attached(
    const std::string& program, const std::vector<std::string>& arguments,
    const Environment& environment, OutputMode mode, const RunControl& control) {
  if (control.stop.stop_requested()) return RunError::stopped();
  win32::Handle job = new_job();
  if (!job) return RunError::failed(win32::last_error_text());
  win32::ChildSpec spec;
  spec.executable = find_program(program);
  spec.arguments = arguments;
  spec.added_environment = &environment;
  spec.job = job.get();
  const bool to_lines = control.lines && (mode == OutputMode::Shown || mode == OutputMode::ErrorsOnly);
  win32::OutputPipe out, err;
  if (to_lines) {
    // The shown streams go to the receiver, also when the console is hidden.
    std::string error = win32::open_output_pipe(out);
    if (error.empty()) error = win32::open_output_pipe(err);
    if (!error.empty()) return RunError::failed(error);
    if (hide_console_) spec.creation_flags |= CREATE_NO_WINDOW;
    if (mode == OutputMode::Shown) spec.standard_output = win32::ChildStream::given(out.write_end.get());
    spec.standard_error = win32::ChildStream::given(err.write_end.get());
  } else if (hide_console_ || mode == OutputMode::Silent) {
    spec.creation_flags |= CREATE_NO_WINDOW;
  } else {
    if (mode == OutputMode::Interactive) spec.standard_input = win32::ChildStream::inherited();
    if (mode != OutputMode::ErrorsOnly) spec.standard_output = win32::ChildStream::inherited();
    spec.standard_error = win32::ChildStream::inherited();
  }
  RunResult<win32::Child> started = win32::spawn_child(spec);
  out.write_end.reset();
  err.write_end.reset();
  if (!started.ok()) return started.error();
  const win32::Child& child = started.value();
  if (!to_lines) return wait_attached(job.get(), child, control, nullptr, nullptr);
  OutputReaders readers(out, err);
  const std::string not_started = readers.start();
  if (!not_started.empty()) {
    end_tree(job.get(), child);
    return RunError::failed(not_started);
  }
  OutputLineSplitter splitters[2] = {OutputLineSplitter(OutputStream::Standard, control.lines),
                                     OutputLineSplitter(OutputStream::Error, control.lines)};
  return wait_attached(job.get(), child, control, &readers, splitters);
}

void end_asking_children() {}

}  // namespace velmo
