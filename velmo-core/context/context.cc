#include "context/context.h"

namespace velmo {

void write_line(const CoreContext& context, std::string_view text) {
  if (context.output == nullptr) return;
  std::string line(text);
  line += '\n';
  context.output->write(line);
}

}  // namespace velmo
