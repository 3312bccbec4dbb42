#include "platform/program_entry.h"

#include <csignal>

namespace velmo {

void prepare_standard_streams() {
  // Failed writes are ignored by the sink; the signal would end the program with neither of
  // its two exit codes. Children get the default back when they start.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace velmo
