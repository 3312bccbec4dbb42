// A pipe for one of a child's output streams: the child writes to an ordinary handle, this
// process reads with overlapped I/O, so a reader can stop waiting (CancelIoEx) when a
// grandchild holds the pipe open long after the child has ended. Neither end is inheritable.
#pragma once

#include <string>

#include "platform/win32/handle.h"

namespace velmo::win32 {

struct OutputPipe {
  Handle read_end;   // overlapped
  Handle write_end;  // for the child's standard stream
};

// Empty on success, else the system's description.
std::string open_output_pipe(OutputPipe& pipe);

}  // namespace velmo::win32
