// An attached run whose output goes to the run's line receiver instead of this process's
// streams: the child's standard output (unless errors_only) and standard error are pipes that
// the calling thread reads while it waits, so every line reaches the receiver on that thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/posix/child_process.h"
#include "platform/program_runner.h"

namespace velmo::posix {

// spec's streams are set here (standard input is the null device). The exit code, absent
// when a signal ended the child; Stopped once control.stop is requested.
RunResult<std::optional<std::int32_t>> run_with_output_lines(ChildSpec spec, bool errors_only,
                                                            const RunControl& control);

}  // namespace velmo::posix
