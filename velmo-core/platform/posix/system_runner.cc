#include "containers/system_runner.h"

namespace velmo {

// Processes are not started yet in this build stage.
RunResult<CapturedOutput> SystemRunner::run_captured(const std::string&, const std::vector<std::string>&,
                                                     std::chrono::seconds) {
  return RunError::program_not_found();
}

RunResult<std::optional<std::int32_t>> SystemRunner::run_attached(const std::string&,
                                                                  const std::vector<std::string>&,
                                                                  const Environment&, OutputMode) {
  return RunError::program_not_found();
}

std::string find_program(const std::string& program) { return program; }

}  // namespace velmo
