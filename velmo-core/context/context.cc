/*
 * Gives operations their output, waits and run controls from one CoreContext, treating a null
 * output as silence and passing its stop token on.
 */
#include "context/context.h"

namespace velmo {

void write_line(const CoreContext& context, std::string_view text) {
  if (context.output == nullptr) return;
  // Joined first, so that the sink gets text and line end in one write.
  std::string line(text);
  line += '\n';
  context.output->write(line);
}

bool wait_unless_stopped(const CoreContext& context, std::chrono::milliseconds duration) {
  // Checked before as well, so a stopped operation does not begin another sleep.
  if (context.stop.stop_requested()) return false;
  context.sleeper(duration, context.stop);
  return !context.stop.stop_requested();
}

RunControl stoppable(const CoreContext& context) {
  RunControl control;
  control.stop = context.stop;
  return control;
}

RunControl output_to_sink(const CoreContext& context) {
  RunControl control = stoppable(context);
  // Holds the context by reference: the control must not outlive it.
  control.lines = [&context](OutputStream stream, std::string_view line) {
    if (context.output != nullptr) context.output->program_line(stream, line);
  };
  return control;
}

}  // namespace velmo
