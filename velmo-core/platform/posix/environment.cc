/*
 * Reads variables of this process's environment as copies, telling an unset one from an empty one
 * unless the caller wants both to count as absent.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace velmo {

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> non_empty_environment_variable(const std::string& name) {
  auto value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace velmo
