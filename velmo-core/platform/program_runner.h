// The one door through which the core runs outside programs. Implementations hold no
// state between calls and may be used from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmo {

// Why a program could not be run to its end. text() is what stands for it in messages.
struct RunError {
  // Stopped: the caller asked the run to stop. OutputTooLarge: the child wrote more than
  // the run's output limit.
  enum class Kind { ProgramNotFound, NoAnswerInTime, Failed, Stopped, OutputTooLarge };
  Kind kind = Kind::Failed;
  std::string detail;  // the system's description, for Failed only

  static RunError program_not_found() { return {Kind::ProgramNotFound, {}}; }
  static RunError no_answer_in_time() { return {Kind::NoAnswerInTime, {}}; }
  static RunError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  static RunError stopped() { return {Kind::Stopped, {}}; }
  static RunError output_too_large() { return {Kind::OutputTooLarge, {}}; }

  std::string text() const {
    switch (kind) {
      case Kind::ProgramNotFound: return "the program was not found";
      case Kind::NoAnswerInTime: return "no answer in time";
      case Kind::Failed: return detail;
      case Kind::Stopped: return "stopped";
      case Kind::OutputTooLarge: return "it wrote more than was expected";
    }
    return detail;
  }
};

// A value of T, or the RunError that stopped the run.
template <typename T>
class [[nodiscard]] RunResult {
 public:
  RunResult(T value) : value_(std::move(value)) {}
  RunResult(RunError error) : value_(std::move(error)) {}
  bool ok() const { return std::holds_alternative<T>(value_); }
  const T& value() const { return std::get<T>(value_); }
  T& value() { return std::get<T>(value_); }
  const RunError& error() const { return std::get<RunError>(value_); }

 private:
  std::variant<T, RunError> value_;
};

struct CapturedOutput {
  std::string stdout_text;  // UTF-8, invalid sequences replaced by U+FFFD
  std::string stderr_text;
  std::optional<std::int32_t> exit_code;  // absent when ended by a signal
};

// Silent: every stream on the null device and, on Windows, no console window, whatever
// hide_console says (for helpers whose output nobody reads, such as the relay clean-up).
enum class OutputMode { Shown = 0, ErrorsOnly = 1, Interactive = 2, Silent = 3 };

using Environment = std::vector<std::pair<std::string, std::string>>;

enum class OutputStream { Standard, Error };
// One line of a child's output, without its line end (a carriage return before the line
// feed is dropped), decoded as UTF-8 with replacement.
using OutputLineReceiver = std::function<void(OutputStream stream, std::string_view line)>;

// What may end a run before its program ends, and where an attached run's output goes. The
// default changes nothing: no stop, no output limit, the streams of the mode.
struct RunControl {
  // Once a stop is requested the child is ended (within a second) and the run gives
  // RunError Stopped; a run asked for after the request starts nothing.
  std::stop_token stop;
  // run_captured only: the most bytes each output may hold. A child that writes more is
  // ended and the run gives RunError OutputTooLarge. 0 means no limit.
  std::size_t output_limit = 0;
  // run_captured only: a file the program writes (curl's --output) and the most bytes it may
  // grow to. It is looked at with every look at the child; past the limit the child is
  // ended and the run gives OutputTooLarge. An empty path means no such file.
  std::filesystem::path output_file{};
  std::uint64_t output_file_limit = 0;
  // run_attached in the modes Shown and ErrorsOnly: the lines of the streams the mode shows
  // are handed here, on the calling thread, instead of to this process's own streams (also
  // when the runner hides the console). Interactive runs keep the terminal and ignore it.
  OutputLineReceiver lines;
  // Asked on the calling thread at every look at a child that still runs (about every 25 ms),
  // in captured runs and in attached runs whose lines go to a receiver: false ends the child
  // and the run gives RunError Stopped. Empty: never asked.
  std::function<bool()> keep_waiting;
  // run_captured only: the run only asks (the container listing, an image, API or network
  // question) and holds nothing, so its child is ended with this program when a signal ends
  // the program (end_asking_children, platform/system_runner.h). Every other run is left to
  // finish by itself: a stop, start, removal, creation, pull or export cut off halfway
  // would leave a container, an image or an archive half done.
  bool only_asks = false;
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;

  // Standard input empty, both outputs captured; the child is ended when the limit passes
  // (NoAnswerInTime). ProgramNotFound when the program does not exist.
  virtual RunResult<CapturedOutput> run_captured(const std::string& program,
                                                 const std::vector<std::string>& arguments,
                                                 std::chrono::seconds time_limit,
                                                 const RunControl& control = {}) = 0;

  // Environment added to the inherited one (same names replaced), streams by mode, no
  // time limit. Gives the exit code, absent when the child ended by a signal.
  virtual RunResult<std::optional<std::int32_t>> run_attached(
      const std::string& program, const std::vector<std::string>& arguments,
      const Environment& environment, OutputMode mode, const RunControl& control = {}) = 0;
};

}  // namespace velmo
