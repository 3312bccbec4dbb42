/*
 * Runs a child on the calling thread and hands its output on line by line while it runs. One loop
 * looks at the child, then checks for a stop, then polls the pipes briefly, so no reader threads
 * are needed. Each pipe is paired with its own splitter, and closing the pipe marks that stream as
 * finished. Once the child has ended, the pipes are drained for a bounded time before its exit
 * code is returned.
 */
#include "platform/posix/attached_lines.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/output_lines.h"
#include "platform/posix/pipe.h"

namespace velmo::posix {

namespace {

using namespace std::chrono_literals;

constexpr auto kLookEvery = 25ms;
// As for captured runs: once the child has ended, only a grandchild that inherited the pipes
// can keep them open, and it gets this long before the rest is left unread.
constexpr auto kReaderGrace = 250ms;
constexpr std::size_t kChunk = 64 * 1024;

struct Output {
  Descriptor fd;
  OutputLineSplitter lines;
};

// Waits up to the duration for bytes on the open outputs and hands them on; an output that
// ended or failed is closed. False when no output is open any more.
bool read_outputs(std::vector<Output>& outputs, std::chrono::milliseconds most) {
  std::vector<pollfd> fds;
  std::vector<Output*> open;
  for (Output& output : outputs) {
    if (output.fd.get() < 0) continue;
    fds.push_back({output.fd.get(), POLLIN, 0});
    open.push_back(&output);
  }
  if (fds.empty()) return false;
  // A timeout or an interrupted wait leaves the outputs open, so the caller simply comes round
  // again.
  if (::poll(fds.data(), fds.size(), static_cast<int>(most.count())) <= 0) return true;
  char buffer[kChunk];
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // One read per ready output and round: a child that writes without pause cannot starve the
    // other stream or hold up the stop check.
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    if (got > 0) {
      open[i]->lines.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      open[i]->lines.finish();
      open[i]->fd.reset();
    }
  }
  return true;
}

void finish_all(std::vector<Output>& outputs) {
  for (Output& output : outputs) {
    // A closed output had its finish when it was closed, so no last line is handed over twice.
    if (output.fd.get() >= 0) output.lines.finish();
  }
}

}  // namespace

RunResult<std::optional<std::int32_t>> run_with_output_lines(ChildSpec spec, bool errors_only,
                                                            const RunControl& control) {
  Pipe out, err;
  int error = errors_only ? 0 : open_pipe(out, true);
  if (error == 0) error = open_pipe(err, true);
  if (error != 0) return RunError::failed(system_error_text(error));
  spec.standard_input = kNullDevice;
  spec.standard_output = errors_only ? kNullDevice : out.write_end.get();
  spec.standard_error = err.write_end.get();
  RunResult<int> child = spawn_child(spec);
  // The parent's copies must go, or the reads would never see the end of the stream.
  out.write_end.reset();
  err.write_end.reset();
  if (!child.ok()) return child.error();
  const int pid = child.value();

  std::vector<Output> outputs;
  outputs.reserve(2);
  if (!errors_only) outputs.push_back({std::move(out.read_end), {OutputStream::Standard, control.lines}});
  outputs.push_back({std::move(err.read_end), {OutputStream::Error, control.lines}});

  while (true) {
    const ChildPoll poll = poll_child(pid);
    if (poll.state == ChildPoll::State::WaitFailed) return RunError::failed(poll.error);
    if (poll.state == ChildPoll::State::Ended) {
      const auto leave_at = std::chrono::steady_clock::now() + kReaderGrace;
      for (auto now = std::chrono::steady_clock::now(); now < leave_at; now = std::chrono::steady_clock::now()) {
        // The cast rounds down: with 0.4 ms left it gives 0, and the added 1 ms keeps poll from
        // spinning until the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(leave_at - now) + 1ms;
        if (!read_outputs(outputs, left)) break;
      }
      finish_all(outputs);
      return poll.exit_code;
    }
    if (control.stop.stop_requested() || (control.keep_waiting && !control.keep_waiting())) {
      end_child(pid);
      finish_all(outputs);
      return RunError::stopped();
    }
    // With every output closed the read returns at once, so the sleep paces the loop while the
    // child runs on.
    if (!read_outputs(outputs, kLookEvery)) sleep_unless_stopped(kLookEvery, control.stop);
  }
}

}  // namespace velmo::posix
