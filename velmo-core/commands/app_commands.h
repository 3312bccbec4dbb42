// Pieces shared by the commands that act on installed apps.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "commands/context.h"
#include "recipe/recipe.h"

namespace velmo {

// "apps/{id}/running": the app was left running and resume brings it back.
std::filesystem::path running_marker(const std::filesystem::path& data_folder, const std::string& id);
void delete_running_marker(const std::filesystem::path& data_folder, const std::string& id);

// The named volumes the recipe mounts: the app's own mounts first, then each helper's.
std::vector<std::string> app_volumes(const Recipe& recipe);

// The recipe's image and each helper's image (not the fallback image).
std::vector<std::string> app_images(const Recipe& recipe);

}  // namespace velmo
