// Removing apps without words: what "remove <app>" and "remove --everything" do, for the
// console's handlers and the desktop program alike. Removing one app keeps its data volumes
// and settings; removing everything takes every app's containers, data volumes, images and
// networks, and the default data folder. The caller words the result.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "containers/runtime.h"
#include "context/context.h"
#include "recipe/recipe.h"

namespace velmo {

// Deletes the app's running marker first (the user said remove, whatever follows), then
// removes its containers with their unnamed volumes, deciding under the app's lock from a
// listing made under it. Fails with the
// runtime's message, "{name} is not installed." or the first removal that failed.
Outcome remove_app(CoreContext& context, const Recipe& recipe);

// What remove --everything would take; nothing is changed in finding it out.
struct Everything {
  Runtime runtime;
  // Every catalogue app's, in catalogue order, then those of without_recipe.
  std::vector<std::string> containers;
  std::vector<std::string> volumes;     // every catalogue app's data volumes that exist
  bool data_folder_goes = false;        // the default folder ".vantro"; one named by VELMO_HOME stays
  // Containers with Velmo's app label whose app is not in the catalogue (its recipe was taken
  // out while they stayed); their data volumes are not known.
  std::vector<std::string> without_recipe = {};
};

// Fails with the runtime's message.
Result<Everything> everything_to_remove(CoreContext& context);

// Removes what everything_to_remove found: every app's running marker, the containers, then
// the volumes (the first failure of either is the result), then images and networks
// (failures ignored: another app may still use them), then the data folder when it goes
// ("{data folder} could not be deleted: {error}"). It holds the lock of every app that has
// a folder or a container meanwhile (lock_app's failure is the result), taken in the order
// of their ids; when another Velmo changed an app before it held them, what is there then
// is removed.
Outcome remove_everything(CoreContext& context, const Everything& everything);

}  // namespace velmo
