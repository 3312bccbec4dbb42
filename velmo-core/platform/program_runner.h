// The one door through which the core runs outside programs. Implementations hold no
// state between calls and may be used from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmo {

// Why a program could not be run to its end. text() is what stands for it in messages.
struct RunError {
  enum class Kind { ProgramNotFound, NoAnswerInTime, Failed };
  Kind kind = Kind::Failed;
  std::string detail;  // the system's description, for Failed only

  static RunError program_not_found() { return {Kind::ProgramNotFound, {}}; }
  static RunError no_answer_in_time() { return {Kind::NoAnswerInTime, {}}; }
  static RunError failed(std::string text) { return {Kind::Failed, std::move(text)}; }

  std::string text() const {
    switch (kind) {
      case Kind::ProgramNotFound: return "the program was not found";
      case Kind::NoAnswerInTime: return "no answer in time";
      case Kind::Failed: return detail;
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

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;

  // Standard input empty, both outputs captured; the child is ended when the limit passes
  // (NoAnswerInTime). ProgramNotFound when the program does not exist.
  virtual RunResult<CapturedOutput> run_captured(const std::string& program,
                                                 const std::vector<std::string>& arguments,
                                                 std::chrono::seconds time_limit) = 0;

  // Environment added to the inherited one (same names replaced), streams by mode, no
  // time limit. Gives the exit code, absent when the child ended by a signal.
  virtual RunResult<std::optional<std::int32_t>> run_attached(
      const std::string& program, const std::vector<std::string>& arguments,
      const Environment& environment, OutputMode mode) = 0;
};

}  // namespace velmo
