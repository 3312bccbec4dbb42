#include "platform/system_runner.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/posix/attached_lines.h"
#include "platform/posix/child_process.h"
#include "platform/posix/pipe.h"
#include "platform/system.h"

namespace velmo {
namespace {

using posix::Descriptor;
using posix::Pipe;
using posix::open_pipe;

using namespace std::chrono_literals;

constexpr auto kPollInterval = 25ms;
// Once the child has ended, what it wrote is already in the pipes; only a grandchild that
// inherited them can keep them open. The readers get this long to see the end, then take
// what the pipes hold and stop, so a left-behind grandchild cannot hold the caller.
constexpr auto kReaderGrace = 250ms;
constexpr std::size_t kChunk = 64 * 1024;
constexpr int kMostDrainReads = 16;  // the largest pipe buffer Linux gives by default

enum class ReadStep { More, End };

// One read; the end of the stream and read errors both end the stream (what came before an
// error is kept).
ReadStep read_once(int fd, std::string& bytes) {
  char buffer[kChunk];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
    return ReadStep::More;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return ReadStep::More;
  return ReadStep::End;
}

void drain(int fd, std::string& bytes) {
  char buffer[kChunk];
  for (int reads = 0; reads < kMostDrainReads; ++reads) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Reads the child's two output pipes, one thread each, while the caller waits for the
// child. Closing the stop pipe's write end wakes both readers; they take what the pipes hold
// and end, so the threads are always joined.
class OutputReaders {
 public:
  // output_limit: the most bytes each stream may hold (0: no limit). A stream that passes it
  // stops being read, and over_limit() tells the caller to end the child.
  OutputReaders(Pipe& out, Pipe& err, Pipe& stop, std::size_t output_limit)
      : stop_(stop), output_limit_(output_limit) {
    streams_[0].fd = std::move(out.read_end);
    streams_[1].fd = std::move(err.read_end);
  }
  ~OutputReaders() { stop(); }
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;

  // Empty on success, else the system's description.
  std::string start() {
    try {
      for (Stream& stream : streams_) stream.thread = std::thread([this, &stream] { read(stream); });
    } catch (const std::system_error& error) {
      return error.code().message();
    }
    return {};
  }

  // Waits until both streams have ended, one passed the output limit, or the time is up;
  // true when both have ended.
  bool wait_for_end(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex_);
    ended_signal_.wait_for(lock, most, [this] { return ended_ == 2 || over_limit_; });
    return ended_ == 2;
  }

  bool over_limit() {
    std::lock_guard lock(mutex_);
    return over_limit_;
  }

  void stop() {
    stop_.write_end.reset();
    for (Stream& stream : streams_) {
      if (stream.thread.joinable()) stream.thread.join();
    }
  }

  std::string text(int index) const { return decode_utf8_lossy(streams_[index].bytes); }

 private:
  struct Stream {
    Descriptor fd;
    std::string bytes;
    std::thread thread;
  };

  void read(Stream& stream) {
    pollfd fds[2] = {{stream.fd.get(), POLLIN, 0}, {stop_.read_end.get(), POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0 && read_once(stream.fd.get(), stream.bytes) == ReadStep::End) break;
      if (beyond_limit(stream)) break;
      if (fds[1].revents != 0) {
        drain(stream.fd.get(), stream.bytes);
        break;
      }
    }
    std::lock_guard lock(mutex_);
    if (beyond_limit(stream)) over_limit_ = true;
    ++ended_;
    ended_signal_.notify_all();
  }

  bool beyond_limit(const Stream& stream) const {
    return output_limit_ != 0 && stream.bytes.size() > output_limit_;
  }

  Stream streams_[2];
  Pipe& stop_;
  const std::size_t output_limit_;
  std::mutex mutex_;
  std::condition_variable ended_signal_;
  int ended_ = 0;
  bool over_limit_ = false;
};

// Between two looks at the child: a child that ends closes its output first, so while the
// output is open the pause ends as soon as it closes (never later than the interval). Right
// after that the child is about to end: the pause ends when it has ended, where the system
// can say so, else it is looked at every millisecond for one interval. A child that closed
// its output and goes on running is then looked at every interval again.
void pause_before_next_look(int pid, OutputReaders& readers,
                            std::optional<std::chrono::steady_clock::time_point>& output_ended_at,
                            std::chrono::steady_clock::time_point now) {
  if (!output_ended_at) {
    if (readers.wait_for_end(kPollInterval)) output_ended_at = std::chrono::steady_clock::now();
    return;
  }
  if (posix::wait_until_ended(pid, kPollInterval)) return;
  std::this_thread::sleep_for(now - *output_ended_at < kPollInterval ? 1ms : kPollInterval);
}

// A regular file that this user may run; a folder or a file without the run bit earlier
// on PATH is passed over, as a shell passes it over.
bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program that writes into a file of its own (curl's --output) can be capped only from
// outside: curl caps an answer of unknown length only once it has ended.
bool file_outgrown(const RunControl& control) {
  if (control.output_file.empty()) return false;
  struct stat info {};
  return ::stat(control.output_file.c_str(), &info) == 0 &&
         static_cast<std::uint64_t>(info.st_size) > control.output_file_limit;
}

}  // namespace

std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  if (const auto path = environment_variable("PATH")) {
    for (const std::string& folder : split(*path, kPathSeparator)) {
      const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return program;
}

bool program_found(const std::string& program) {
  return program.find('/') == std::string::npos && find_program(program) != program;
}

RunResult<CapturedOutput> SystemRunner::run_captured(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::seconds time_limit, const RunControl& control) {
  if (control.stop.stop_requested()) return RunError::stopped();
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
  RunResult<int> child = posix::spawn_child(spec);
  out.write_end.reset();
  err.write_end.reset();
  if (!child.ok()) return child.error();
  const int pid = child.value();
  const posix::AskingChild asking(control.only_asks ? pid : 0);

  OutputReaders readers(out, err, stop, control.output_limit);
  const std::string not_started = readers.start();
  if (!not_started.empty()) {
    posix::kill_and_reap(pid);
    return RunError::failed(not_started);
  }
  std::optional<std::chrono::steady_clock::time_point> output_ended_at;
  while (true) {
    const posix::ChildPoll poll = posix::poll_child(pid);
    if (poll.state == posix::ChildPoll::State::WaitFailed) return RunError::failed(poll.error);
    if (poll.state == posix::ChildPoll::State::Ended) {
      readers.wait_for_end(kReaderGrace);
      readers.stop();
      if (readers.over_limit()) return RunError::output_too_large();
      return CapturedOutput{readers.text(0), readers.text(1), poll.exit_code};
    }
    if (readers.over_limit() || file_outgrown(control)) {
      posix::kill_and_reap(pid);
      return RunError::output_too_large();
    }
    if (control.stop.stop_requested() || (control.keep_waiting && !control.keep_waiting())) {
      posix::end_child(pid);
      return RunError::stopped();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      posix::kill_and_reap(pid);
      return RunError::no_answer_in_time();
    }
    pause_before_next_look(pid, readers, output_ended_at, now);
  }
}

RunResult<std::optional<std::int32_t>> SystemRunner::run_attached(
    const std::string& program, const std::vector<std::string>& arguments,
    const Environment& environment, OutputMode mode, const RunControl& control) {
  if (control.stop.stop_requested()) return RunError::stopped();
  posix::ChildSpec spec;
  spec.executable = find_program(program);
  spec.arguments = arguments;
  spec.added_environment = &environment;
  if (control.lines && mode != OutputMode::Interactive && mode != OutputMode::Silent) {
    return posix::run_with_output_lines(spec, mode == OutputMode::ErrorsOnly, control);
  }
  if (hide_console_ || mode == OutputMode::Silent) {
    spec.standard_input = posix::kNullDevice;
    spec.standard_output = posix::kNullDevice;
    spec.standard_error = posix::kNullDevice;
  } else {
    spec.standard_input = mode == OutputMode::Interactive ? posix::kInherited : posix::kNullDevice;
    spec.standard_output = mode == OutputMode::ErrorsOnly ? posix::kNullDevice : posix::kInherited;
    spec.standard_error = posix::kInherited;
  }
  RunResult<int> child = posix::spawn_child(spec);
  if (!child.ok()) return child.error();
  return posix::wait_for_child(child.value(), control.stop);
}

}  // namespace velmo
