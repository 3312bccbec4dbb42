// model [name]: the words and the console's sentence over model_fetch.h.
#include <optional>
#include <string>

#include "commands/command_handlers.h"
#include "commands/model_fetch.h"
#include "commands/worded_operations.h"

namespace velmo {

// Says the name that fetch_model gives back, so the default model is named too when the caller
// gave none.
Outcome fetch_model_and_say(CoreContext& context, const std::optional<std::string>& name) {
  Result<std::string> fetched = fetch_model(context, name);
  if (!fetched) return fetched.failure();
  write_line(context, "The model " + *fetched + " is ready. In Open WebUI, choose it at the top of a new chat.");
  return Outcome::success();
}

// words[0] is the command itself. Words after the name are ignored, and no name is passed on as
// nullopt.
Outcome model(CoreContext& context, const Words& words) {
  return fetch_model_and_say(context, words.size() >= 2 ? std::optional<std::string>(words[1]) : std::nullopt);
}

}  // namespace velmo
