// Reading the process environment. Safe from any thread as long as nobody sets variables.
#pragma once

#include <optional>
#include <string>

namespace velmo {

// The variable's value, or nothing when it is unset. An empty value is given as it is.
std::optional<std::string> environment_variable(const std::string& name);

// The variable's value when it is set and not empty.
std::optional<std::string> non_empty_environment_variable(const std::string& name);

}  // namespace velmo
