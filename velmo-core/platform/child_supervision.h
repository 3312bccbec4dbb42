// How the runner watches a child it started, written once for every system: the time limit,
// the output limit and the file limit, a stop request, the grace the output readers get
// once the child has ended, and the two reader threads. Each system gives only the small
// pieces below: reading one output stream, waking its readers, and looking at, waiting for
// and ending the child.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/output_lines.h"
#include "platform/program_runner.h"

namespace velmo {

// One output stream of a child, as this system reads it.
class OutputSource {
 public:
  enum class Step { More, End, Woken };
  virtual ~OutputSource() = default;
  // Waits for bytes, the end of the stream or the readers' wake-up and appends what came;
  // End also for a read error (what came before it is kept).
  virtual Step read(std::string& bytes) = 0;
  // Appends what the stream holds now, without waiting for more.
  virtual void drain(std::string& bytes) = 0;
};

// Wakes every read of a run's sources, for good.
class ReaderWake {
 public:
  virtual ~ReaderWake() = default;
  virtual void wake() = 0;
};

// Reads a child's two output streams, one thread each. Stopping wakes both readers; they take
// what the streams hold and end, so the threads are always joined. A stream that passes the
// output limit (0: none) stops being read and over_limit() tells the caller to end the child.
class OutputReaders {
 public:
  OutputReaders(OutputSource& out, OutputSource& err, ReaderWake& wake, std::size_t output_limit)
      : wake_(wake), output_limit_(output_limit) {
    streams_[0].source = &out;
    streams_[1].source = &err;
  }
  ~OutputReaders() { stop(); }
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;

  // Empty on success, else the system's description.
  std::string start();
  // Waits until both streams have ended, one passed the output limit, or the time is up;
  // true when both have ended.
  bool wait_for_end(std::chrono::milliseconds most);
  bool over_limit() const;
  void stop();
  // What a stream brought, decoded; and, for a caller that passes it on as it comes, the
  // bytes that came since the last take.
  std::string text(int index) const;
  std::string take(int index);

 private:
  struct Stream {
    OutputSource* source = nullptr;
    std::string bytes;  // guarded by mutex_
    std::size_t total = 0;
    std::thread thread;
  };

  void read(Stream& stream);
  bool keep(Stream& stream, const std::string& bytes);

  Stream streams_[2];
  ReaderWake& wake_;
  bool woken_ = false;
  const std::size_t output_limit_;
  mutable std::mutex mutex_;
  std::condition_variable ended_signal_;
  int ended_ = 0;
  bool over_limit_ = false;
};

// A started child, as this system looks at it and ends it.
class SupervisedChild {
 public:
  struct Look {
    enum class State { Running, Ended, WaitFailed };
    State state = State::Running;
    std::optional<std::int32_t> exit_code;  // Ended: absent when a signal ended it
    std::string error;                      // WaitFailed: the system's description
  };
  virtual ~SupervisedChild() = default;
  // Whether it has ended, without waiting.
  virtual Look look() = 0;
  // Waits until it has ended or `most` has passed; false when this system cannot wait for a
  // child that way, and then it returns at once.
  virtual bool wait_until_ended(std::chrono::milliseconds most) = 0;
  // An attached run's pause between two looks: at most `most`, less when the child ends or
  // a stop is requested, as far as this system can tell.
  virtual void pause(std::chrono::milliseconds most, const std::stop_token& stop) = 0;
  // Ends it at once, with what it started where the system can, and reaps it.
  virtual void kill() = 0;
  // Ends it because a stop was requested: as gently as this system's runtimes need to let go
  // of what they hold.
  virtual void end() = 0;
};

// A captured run from the start of its readers to its result.
RunResult<CapturedOutput> supervise_captured(SupervisedChild& child, OutputReaders& readers,
                                             std::chrono::steady_clock::time_point deadline,
                                             const RunControl& control);

// An attached run; with readers, what they bring goes to the splitters (standard output, then
// error) on this thread as it comes.
RunResult<std::optional<std::int32_t>> supervise_attached(SupervisedChild& child, OutputReaders* readers,
                                                          OutputLineSplitter* splitters,
                                                          const RunControl& control);

}  // namespace velmo
