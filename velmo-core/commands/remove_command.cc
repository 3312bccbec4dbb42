// remove <app> and remove --everything [--yes]: removing one app keeps its data volumes and
// settings; removing everything does nothing without the explicit --yes.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands/app_argument.h"
#include "recipe/settings.h"
#include "commands/command_handlers.h"
#include "containers/app_state.h"
#include "containers/container_control.h"
#include "containers/run_arguments.h"
#include "containers/runtime.h"

namespace velmo {

namespace {

std::vector<std::string> installed_containers(const Recipe& recipe, const ContainerTable& table) {
  std::vector<std::string> installed;
  for (const std::string& name : app_containers(recipe)) {
    if (table.count(name) > 0) installed.push_back(name);
  }
  return installed;
}

Outcome remove_one(CoreContext& context, const Recipe& recipe) {
  Result<Runtime> runtime = detect_runtime(*context.runner);
  if (!runtime) return runtime.failure();
  const std::vector<std::string> containers = installed_containers(recipe, runtime->containers);
  if (containers.empty()) return fail(recipe.name + " is not installed.");
  delete_running_marker(context.data_folder, recipe.id);
  for (const std::string& container : containers) {
    // -v takes only unnamed volumes; the app's named data volumes stay.
    Outcome removed = remove_container(context, *runtime, container);
    if (!removed) return removed;
  }
  write_line(context, recipe.name + " is removed. Its data volumes and settings are kept.");
  return Outcome::success();
}

// Only the default data folder goes; a folder named with VELMO_HOME is the user's to delete.
bool data_folder_goes(const std::filesystem::path& folder) {
  std::filesystem::path last = folder.filename();
  if (last.empty()) last = folder.parent_path().filename();  // a trailing "/"
  return last == ".vantro";
}

struct Everything {
  std::vector<std::string> containers;
  std::vector<std::string> volumes;
};

// Docker has no "volume exists"; asking it that would count no volume, leave every data
// volume in place and still report the data as removed.
bool volume_exists(CoreContext& context, const Runtime& runtime, const std::string& volume) {
  const std::string question = runtime.program == "podman" ? "exists" : "inspect";
  return run_command(*context.runner, runtime.program, {"volume", question, volume}).ok();
}

Everything collect_everything(CoreContext& context, const Runtime& runtime) {
  Everything everything;
  for (const Recipe& recipe : context.catalogue.recipes) {
    for (const std::string& name : installed_containers(recipe, runtime.containers)) {
      everything.containers.push_back(name);
    }
  }
  for (const Recipe& recipe : context.catalogue.recipes) {
    for (const std::string& volume : app_volumes(recipe)) {
      if (volume_exists(context, runtime, volume)) everything.volumes.push_back(volume);
    }
  }
  return everything;
}

void remove_images_and_networks(CoreContext& context, const Runtime& runtime) {
  // An image or network that something else still uses simply stays.
  for (const Recipe& recipe : context.catalogue.recipes) {
    for (const std::string& image : app_images(recipe)) {
      (void)run_command(*context.runner, runtime.program, {"rmi", image});
    }
    for (const std::string& network : networks_to_ensure(recipe)) {
      (void)run_command(*context.runner, runtime.program, {"network", "rm", network});
    }
  }
}

Outcome delete_data_folder(CoreContext& context, bool goes) {
  const std::string folder = context.data_folder.string();
  if (!goes) {
    write_line(context, "The data folder " + folder +
                            " was named with VELMO_HOME, so it is left for you to delete.");
    return Outcome::success();
  }
  // remove_all deletes links themselves and never follows one out of the folder.
  std::error_code error;
  std::filesystem::remove_all(context.data_folder, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail(folder + " could not be deleted: " + error.message());
  }
  return Outcome::success();
}

Outcome remove_everything(CoreContext& context, bool confirmed) {
  Result<Runtime> runtime = detect_runtime(*context.runner);
  if (!runtime) return runtime.failure();
  const Everything everything = collect_everything(context, *runtime);
  const bool folder_goes = data_folder_goes(context.data_folder);
  if (!confirmed) {
    const std::string folder = folder_goes ? ", and the folder " + context.data_folder.string() : "";
    write_line(context, "This removes for good: " + std::to_string(everything.containers.size()) +
                            " containers and " + std::to_string(everything.volumes.size()) +
                            " data volumes with everything saved in the apps" + folder +
                            ".\nBack up what you want to keep first: velmo backup <app>\n"
                            "To go ahead: velmo remove --everything --yes");
    return Outcome::success();
  }
  for (const std::string& container : everything.containers) {
    Outcome removed = remove_container(context, *runtime, container);
    if (!removed) return removed;
  }
  for (const std::string& volume : everything.volumes) {
    Outcome removed = run_command(*context.runner, runtime->program, {"volume", "rm", "-f", volume});
    if (!removed) return removed;
  }
  remove_images_and_networks(context, *runtime);
  Outcome deleted = delete_data_folder(context, folder_goes);
  if (!deleted) return deleted;
  if (context.system != System::Linux && runtime->program == "podman") {
    write_line(context,
               "Every app and its data are removed. Podman's machine still takes disk space: \"podman machine "
               "rm\" gives it back. Then uninstall the Velmo and Podman in the list of installed apps.");
  } else {
    write_line(context,
               "Every app and its data are removed. Uninstall the Velmo, and Podman if nothing else needs it, the "
               "way you installed them.");
  }
  return Outcome::success();
}

}  // namespace

Outcome remove(CoreContext& context, const Words& words) {
  if (words.size() >= 2 && words[1] == "--everything") {
    return remove_everything(context, words.size() >= 3 && words[2] == "--yes");
  }
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  return remove_one(context, *recipe);
}

}  // namespace velmo
