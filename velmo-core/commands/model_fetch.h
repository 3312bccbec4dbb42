// Fetching a language model into Ollama without words: what "model [name]" does, for the
// console's handler and the desktop program alike. Ollama's own pull runs inside its
// container, attached, so its progress shows as it comes.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "context/context.h"

namespace velmo {

inline constexpr const char* kDefaultModel = "llama3.2:3b";

// Checks the name (1 to 100 of letters, digits, ".", "_", ":", "/" and "-", not beginning
// with "-"), starts Ollama when it is not ready, then pulls the model (the default one
// without a name). Gives the name of the model that is ready.
Result<std::string> fetch_model(CoreContext& context, const std::optional<std::string>& name);

}  // namespace velmo
