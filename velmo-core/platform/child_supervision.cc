#include "platform/child_supervision.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr auto kLookEvery = 25ms;
// Once the child has ended, what it wrote is already in the pipes; only a grandchild that
// inherited them can keep them open. The readers get this long to see the end, then take
// what the pipes hold and stop, so a left-behind grandchild cannot hold the caller.
constexpr auto kReaderGrace = 250ms;

// A program that writes into a file of its own (curl's --output) can be capped only from
// outside: curl caps an answer of unknown length only once it has ended.
bool file_outgrown(const RunControl& control) {
  if (control.output_file.empty()) return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(control.output_file, error);
  return !error && size > control.output_file_limit;
}

// Between two looks at a captured child: a child that ends closes its output first, so while
// the output is open the pause ends as soon as it closes (never later than the interval).
// Right after that the child is about to end: the pause ends when it has ended, where the
// system can say so, else it is looked at every millisecond for one interval. A child that
// closed its output and goes on running is then looked at every interval again.
void pause_before_next_look(SupervisedChild& child, OutputReaders& readers,
                            std::optional<std::chrono::steady_clock::time_point>& output_ended_at,
                            std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::time_point deadline) {
  const auto step = std::min<std::chrono::milliseconds>(
      kLookEvery, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  if (!output_ended_at) {
    if (readers.wait_for_end(step)) output_ended_at = std::chrono::steady_clock::now();
    return;
  }
  if (child.wait_until_ended(step)) return;
  std::this_thread::sleep_for(now - *output_ended_at < kLookEvery ? 1ms : step);
}

}  // namespace

std::string OutputReaders::start() {
  try {
    for (Stream& stream : streams_) stream.thread = std::thread([this, &stream] { read(stream); });
  } catch (const std::system_error& error) {
    return error.code().message();
  }
  return {};
}

bool OutputReaders::wait_for_end(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  ended_signal_.wait_for(lock, most, [this] { return ended_ == 2 || over_limit_; });
  return ended_ == 2;
}

bool OutputReaders::over_limit() const {
  std::lock_guard lock(mutex_);
  return over_limit_;
}

void OutputReaders::stop() {
  if (!woken_) {
    woken_ = true;
    wake_.wake();
  }
  for (Stream& stream : streams_) {
    if (stream.thread.joinable()) stream.thread.join();
  }
}

std::string OutputReaders::text(int index) const {
  std::lock_guard lock(mutex_);
  return decode_utf8_lossy(streams_[index].bytes);
}

std::string OutputReaders::take(int index) {
  std::lock_guard lock(mutex_);
  std::string bytes;
  bytes.swap(streams_[index].bytes);
  return bytes;
}

bool OutputReaders::keep(Stream& stream, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  stream.bytes += bytes;
  stream.total += bytes.size();
  if (output_limit_ != 0 && stream.total > output_limit_) over_limit_ = true;
  return !(output_limit_ != 0 && stream.total > output_limit_);
}

void OutputReaders::read(Stream& stream) {
  std::string bytes;
  while (true) {
    bytes.clear();
    const OutputSource::Step step = stream.source->read(bytes);
    if (!keep(stream, bytes) || step == OutputSource::Step::End) break;
    if (step == OutputSource::Step::Woken) {
      bytes.clear();
      stream.source->drain(bytes);
      keep(stream, bytes);
      break;
    }
  }
  std::lock_guard lock(mutex_);
  ++ended_;
  ended_signal_.notify_all();
}

RunResult<CapturedOutput> supervise_captured(SupervisedChild& child, OutputReaders& readers,
                                             std::chrono::steady_clock::time_point deadline,
                                             const RunControl& control) {
  const std::string not_started = readers.start();
  if (!not_started.empty()) {
    child.kill();
    return RunError::failed(not_started);
  }
  std::optional<std::chrono::steady_clock::time_point> output_ended_at;
  while (true) {
    const SupervisedChild::Look look = child.look();
    if (look.state == SupervisedChild::Look::State::WaitFailed) return RunError::failed(look.error);
    if (look.state == SupervisedChild::Look::State::Ended) {
      readers.wait_for_end(kReaderGrace);
      readers.stop();
      if (readers.over_limit()) return RunError::output_too_large();
      return CapturedOutput{readers.text(0), readers.text(1), look.exit_code};
    }
    if (readers.over_limit() || file_outgrown(control)) {
      child.kill();
      return RunError::output_too_large();
    }
    if (control.stop.stop_requested() || (control.keep_waiting && !control.keep_waiting())) {
      child.end();
      return RunError::stopped();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      child.kill();
      return RunError::no_answer_in_time();
    }
    pause_before_next_look(child, readers, output_ended_at, now, deadline);
  }
}

RunResult<std::optional<std::int32_t>> supervise_attached(SupervisedChild& child, OutputReaders* readers,
                                                          OutputLineSplitter* splitters,
                                                          const RunControl& control) {
  if (readers) {
    const std::string not_started = readers->start();
    if (!not_started.empty()) {
      child.kill();
      return RunError::failed(not_started);
    }
  }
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
  bool output_ended = false;
  while (true) {
    const SupervisedChild::Look look = child.look();
    if (look.state == SupervisedChild::Look::State::WaitFailed) {
      finish();
      return RunError::failed(look.error);
    }
    if (look.state == SupervisedChild::Look::State::Ended) {
      if (readers) readers->wait_for_end(kReaderGrace);
      finish();
      return look.exit_code;
    }
    pass_on();
    // Only a run whose lines go to a receiver is asked whether to keep waiting.
    if (control.stop.stop_requested() || (readers && control.keep_waiting && !control.keep_waiting())) {
      child.end();
      finish();
      return RunError::stopped();
    }
    // While output comes, the pause ends when it closes, which a child that ends does first.
    if (readers && !output_ended) {
      output_ended = readers->wait_for_end(kLookEvery);
    } else {
      child.pause(kLookEvery, control.stop);
    }
  }
}

}  // namespace velmo
