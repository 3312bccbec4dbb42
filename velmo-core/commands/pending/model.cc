// Placeholder until the command is built: it behaves as an unknown command.
#include "commands/command_handlers.h"

namespace velmo {

Outcome model(CoreContext&, const Words& words) {
  return fail("Unknown command \"" + words.front() + "\".\n\n" + help_text().substr(0, help_text().size() - 1));
}

}  // namespace velmo
