// The ProgramRunner over operating-system processes. hide_console is false for the console
// program and true for the desktop program (outside programs then show nothing and read
// nothing). Safe to use from several threads at once.
#pragma once

#include <string>

#include "platform/program_runner.h"

namespace velmo {

class SystemRunner final : public ProgramRunner {
 public:
  explicit SystemRunner(bool hide_console) : hide_console_(hide_console) {}

  RunResult<CapturedOutput> run_captured(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         std::chrono::seconds time_limit,
                                         const RunControl& control = {}) override;

  RunResult<std::optional<std::int32_t>> run_attached(const std::string& program,
                                                      const std::vector<std::string>& arguments,
                                                      const Environment& environment,
                                                      OutputMode mode,
                                                      const RunControl& control = {}) override;

 private:
  bool hide_console_;
};

// The executable SystemRunner starts for a program name: a name that holds a "/" as it is;
// else the path of the first file of that name in a folder of PATH that is a regular file
// this user may run; else the name unchanged (starting it then gives ProgramNotFound).
std::string find_program(const std::string& program);

// Whether find_program's search finds a file for a name without a folder part: the program
// is installed where SystemRunner would start it from.
bool program_found(const std::string& program);

// Ends at once the children of captured runs that only ask (RunControl::only_asks) and
// still run. Safe in a signal handler (on POSIX); on Windows such a child is in a job that
// ends with this process, and this does nothing.
void end_asking_children();

}  // namespace velmo
