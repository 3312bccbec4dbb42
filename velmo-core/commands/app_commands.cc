/*
 * Locates the marker of an app that was left running and gathers the volumes and images of an app
 * together with those of its helpers.
 */
#include "commands/app_commands.h"

#include <system_error>

#include "recipe/settings.h"

namespace velmo {

std::filesystem::path running_marker(const std::filesystem::path& data_folder, const std::string& id) {
  return app_folder(data_folder, id) / "running";
}

void delete_running_marker(const std::filesystem::path& data_folder, const std::string& id) {
  std::error_code ignored;
  // A marker that was not there counts as deleted, and callers learn of no other failure either.
  std::filesystem::remove(running_marker(data_folder, id), ignored);
}

std::vector<std::string> app_volumes(const Recipe& recipe) {
  // Names are not made unique: a volume that two of them mount appears twice.
  std::vector<std::string> volumes;
  for (const Mount& mount : recipe.mounts) volumes.push_back(mount.volume);
  for (const Helper& helper : recipe.helpers) {
    for (const Mount& mount : helper.mounts) volumes.push_back(mount.volume);
  }
  return volumes;
}

std::vector<std::string> app_images(const Recipe& recipe) {
  std::vector<std::string> images{recipe.image};
  for (const Helper& helper : recipe.helpers) images.push_back(helper.image);
  return images;
}

}  // namespace velmo
