// model [name]: the words and the console's sentence over model_fetch.h.
#include <optional>
#include <string>

#include "commands/command_handlers.h"
#include "commands/model_fetch.h"

namespace velmo {

Outcome model(CoreContext& context, const Words& words) {
  const std::optional<std::string> name = words.size() >= 2 ? std::optional<std::string>(words[1]) : std::nullopt;
  Result<std::string> fetched = fetch_model(context, name);
  if (!fetched) return fetched.failure();
  write_line(context, "The model " + *fetched + " is ready. In Open WebUI, choose it at the top of a new chat.");
  return Outcome::success();
}

}  // namespace velmo
