// Cuts a child's output into lines as its bytes arrive, for a run whose output goes to an
// OutputLineReceiver. One splitter per stream, used by one thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/program_runner.h"

namespace velmo {

class OutputLineSplitter {
 public:
  OutputLineSplitter(OutputStream stream, const OutputLineReceiver& receiver)
      : stream_(stream), receiver_(receiver) {}

  // Hands every line that a line feed completes to the receiver. A line that grows past
  // 64 KiB without one is handed over as it is, so a program that never ends its lines
  // cannot fill memory.
  void feed(std::string_view bytes);

  // The stream ended: what no line feed ended yet, if anything, is the last line.
  void finish();

 private:
  void hand_over();

  OutputStream stream_;
  const OutputLineReceiver& receiver_;
  std::string pending_;
};

}  // namespace velmo
