#include "commands/data_folder.h"

namespace velmo {

std::optional<std::filesystem::path> find_data_folder(const VariableLookup& lookup) {
  if (auto home = lookup("VELMO_HOME"); home && !home->empty()) return std::filesystem::path(*home);
  // This build reads the user's folder from HOME where the Windows build reads USERPROFILE.
  if (auto user = lookup("HOME"); user && !user->empty()) {
    return std::filesystem::path(*user) / ".vantro";
  }
  return std::nullopt;
}

}  // namespace velmo
