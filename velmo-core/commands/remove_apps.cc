#include "commands/remove_apps.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "containers/app_lock.h"
#include "containers/app_state.h"
#include "containers/app_update.h"
#include "containers/update_journal.h"
#include "containers/container_control.h"
#include "containers/run_arguments.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

std::vector<std::string> installed_containers(const Recipe& recipe, const ContainerTable& table) {
  std::vector<std::string> installed;
  for (const std::string& name : app_containers(recipe)) {
    if (table.count(name) > 0) installed.push_back(name);
  }
  return installed;
}

// Only the default data folder goes; a folder named with VELMO_HOME is the user's to delete.
bool data_folder_goes(const std::filesystem::path& folder) {
  std::filesystem::path last = folder.filename();
  if (last.empty()) last = folder.parent_path().filename();  // a trailing "/"
  return last == ".vantro";
}

// Docker has no "volume exists"; asking it that would count no volume, leave every data
// volume in place and still report the data as removed.
bool volume_exists(CoreContext& context, const Runtime& runtime, const std::string& volume) {
  const std::string question = runtime.program == "podman" ? "exists" : "inspect";
  return run_command(*context.runner, runtime.program, {"volume", question, volume}).ok();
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

Everything found_with(CoreContext& context, Runtime runtime) {
  Everything everything{std::move(runtime), {}, {}, data_folder_goes(context.data_folder)};
  std::set<std::string> known;
  for (const Recipe& recipe : context.catalogue.recipes) {
    known.insert(recipe.id);
    for (const std::string& name : installed_containers(recipe, everything.runtime.containers)) {
      everything.containers.push_back(name);
    }
  }
  // Velmo made these for an app whose recipe was taken out while they were there.
  for (const auto& [name, entry] : everything.runtime.containers) {
    if (entry.app_label.empty() || known.count(entry.app_label) > 0) continue;
    everything.containers.push_back(name);
    everything.without_recipe.push_back(name);
  }
  for (const Recipe& recipe : context.catalogue.recipes) {
    for (const std::string& volume : app_volumes(recipe)) {
      if (volume_exists(context, everything.runtime, volume)) everything.volumes.push_back(volume);
    }
  }
  // What an update kept: the old containers and the copies of the data its journal names.
  for (const Recipe& recipe : context.catalogue.recipes) {
    Result<std::optional<UpdateJournal>> journal = read_journal(context.data_folder, recipe.id);
    if (!journal || !*journal) continue;
    for (const KeptContainer& kept : (*journal)->containers) {
      if (everything.runtime.containers.count(kept.kept_name) > 0) everything.containers.push_back(kept.kept_name);
    }
    for (const KeptVolume& volume : (*journal)->volumes) {
      if (!volume.snapshot.empty() && volume_exists(context, everything.runtime, volume.snapshot)) {
        everything.volumes.push_back(volume.snapshot);
      }
    }
  }
  return everything;
}

// The apps with something of theirs here, a folder or a container, in the order of their
// ids: whoever takes several apps' locks takes them in this one order, so that two such
// Velmos never each wait for the other.
std::vector<const Recipe*> apps_to_lock(const CoreContext& context, const Runtime& runtime) {
  std::vector<const Recipe*> apps;
  for (const Recipe& recipe : context.catalogue.recipes) {
    std::error_code ignored;
    if (std::filesystem::exists(app_folder(context.data_folder, recipe.id), ignored) ||
        !installed_containers(recipe, runtime.containers).empty()) {
      apps.push_back(&recipe);
    }
  }
  std::sort(apps.begin(), apps.end(), [](const Recipe* a, const Recipe* b) { return a->id < b->id; });
  return apps;
}

}  // namespace

Outcome remove_app(CoreContext& context, const Recipe& recipe) {
  delete_running_marker(context.data_folder, recipe.id);
  Result<Runtime> runtime = detect_runtime(context);
  if (!runtime) return runtime.failure();
  // The lock comes before anything is decided: a start of the app in another Velmo may be
  // making its containers, and may write the marker again before it lets go.
  Result<AppLock> lock = lock_app_if_present(context, recipe, *runtime);
  if (!lock) return lock.failure();
  if (installed_containers(recipe, runtime->containers).empty()) return fail(recipe.name + " is not installed.");
  delete_running_marker(context.data_folder, recipe.id);
  for (const std::string& container : installed_containers(recipe, runtime->containers)) {
    // -v takes only unnamed volumes; the app's named data volumes stay.
    Outcome removed = remove_container(context, *runtime, container);
    if (!removed) return removed;
  }
  // The version an update kept goes with the app.
  Result<std::uint64_t> let_go = let_go_previous_version(context, *runtime, recipe);
  if (!let_go) return let_go.failure();
  return Outcome::success();
}

Result<Everything> everything_to_remove(CoreContext& context) {
  Result<Runtime> runtime = detect_runtime(context);
  if (!runtime) return runtime.failure();
  return found_with(context, std::move(runtime).value());
}

Outcome remove_everything(CoreContext& context, const Everything& found) {
  // A data folder named by VELMO_HOME stays, and with it the markers resume would go by.
  for (const Recipe& recipe : context.catalogue.recipes) delete_running_marker(context.data_folder, recipe.id);
  // Every app's lock is held until its data is gone, so that a start of it in another Velmo
  // either ends before its containers are removed or begins after everything went.
  Runtime runtime = found.runtime;
  std::vector<AppLock> locks;
  bool listed_again = false;
  for (const Recipe* recipe : apps_to_lock(context, runtime)) {
    Result<AppLock> lock = lock_app(context, *recipe, &runtime);
    if (!lock) return lock.failure();
    listed_again = listed_again || lock->listed_again;
    locks.push_back(std::move(lock).value());
  }
  // What another Velmo made meanwhile goes as well.
  const Everything everything = listed_again ? found_with(context, std::move(runtime)) : found;
  for (const std::string& container : everything.containers) {
    Outcome removed = remove_container(context, everything.runtime, container);
    if (!removed) return removed;
  }
  for (const std::string& volume : everything.volumes) {
    Outcome removed = run_command(*context.runner, everything.runtime.program, {"volume", "rm", "-f", volume});
    if (!removed) return removed;
  }
  remove_images_and_networks(context, everything.runtime);
  if (!everything.data_folder_goes) return Outcome::success();
  // The lock files go first, still held: Windows keeps the name of an open file, and with it
  // the folder it is in. remove_all deletes links themselves and never follows one out of the
  // folder.
  for (const AppLock& lock : locks) (void)lock.remove_file();
  std::error_code error;
  std::filesystem::remove_all(context.data_folder, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail(context.data_folder.string() + " could not be deleted: " + error.message());
  }
  return Outcome::success();
}

}  // namespace velmo
