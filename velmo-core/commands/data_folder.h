// Where the data folder is: VELMO_HOME when set and not empty (unchanged), else the user's
// folder (USERPROFILE on Windows, HOME elsewhere) joined with ".vantro", else nowhere. The
// folder is not created here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmo {

// lookup gives a variable's value when it is set and not empty.
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

std::optional<std::filesystem::path> find_data_folder(const VariableLookup& lookup);

}  // namespace velmo
