#include "commands/data_folder.h"

#include "platform/paths.h"
#include "platform/system.h"

namespace velmo {

std::optional<std::filesystem::path> find_data_folder(const VariableLookup& lookup) {
  if (auto home = lookup("VELMO_HOME"); home && !home->empty()) return path_from_text(*home);
  // The user's folder: USERPROFILE on Windows, HOME elsewhere.
  if (auto user = lookup(std::string(kUserFolderVariable)); user && !user->empty()) {
    return path_from_text(*user) / ".vantro";
  }
  return std::nullopt;
}

}  // namespace velmo
