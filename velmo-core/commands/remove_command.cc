// remove <app> and remove --everything [--yes]: the words and the console's sentences over
// remove_apps.h. Removing everything does nothing without the explicit --yes.
#include <string>

#include "base/text.h"
#include "commands/app_argument.h"
#include "commands/command_handlers.h"
#include "commands/remove_apps.h"
#include "commands/worded_operations.h"

namespace velmo {

namespace {

// Containers Velmo made for an app whose recipe was taken out are counted and named; Velmo
// no longer knows their data volumes.
std::string without_recipe_note(const Everything& everything) {
  // The note brings its own leading line break, so an empty one leaves no blank line in the plan.
  if (everything.without_recipe.empty()) return {};
  return "\nAmong the containers: " + join(everything.without_recipe, ", ") +
         ", made by Velmo for apps whose recipes are no longer in the list; their data volumes are not known "
         "and stay.";
}

// The containers without a recipe are already part of everything.containers, so they must not be
// added to the count: 5 containers of which 2 have no recipe are shown as 5, with those 2 named
// below.
void write_plan(CoreContext& context, const Everything& everything) {
  const std::string folder = everything.data_folder_goes ? ", and the folder " + context.data_folder.string() : "";
  write_line(context, "This removes for good: " + std::to_string(everything.containers.size()) +
                          " containers and " + std::to_string(everything.volumes.size()) +
                          " data volumes with everything saved in the apps" + folder + "." +
                          without_recipe_note(everything) +
                          "\nBack up what you want to keep first: velmo backup <app>\n"
                          "To go ahead: velmo remove --everything --yes");
}

// The survey runs with or without the confirmation. Without it the plan is the whole result and
// counts as success. With it, remove_everything may list again under the locks, so what goes can
// differ from a plan shown earlier.
Outcome remove_all_apps(CoreContext& context, bool confirmed) {
  Result<Everything> everything = everything_to_remove(context);
  if (!everything) return everything.failure();
  if (!confirmed) {
    write_plan(context, *everything);
    return Outcome::success();
  }
  // The first failure ends the command before any closing sentence; what was removed up to then
  // stays removed.
  if (Outcome removed = remove_everything(context, *everything); !removed) return removed;
  // This rests on the folder's name alone, so the answer from the survey still holds after a
  // second listing.
  if (!everything->data_folder_goes) {
    write_line(context, "The data folder " + context.data_folder.string() +
                            " was named with VELMO_HOME, so it is left for you to delete.");
  }
  // Outside Linux, Podman runs its containers in a virtual machine whose disk outlives them, hence
  // the extra advice. On Linux there is no such machine by default.
  if (context.system != System::Linux && everything->runtime.program == "podman") {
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

Outcome remove_app_and_say(CoreContext& context, const Recipe& recipe) {
  if (Outcome removed = remove_app(context, recipe); !removed) return removed;
  write_line(context, recipe.name + " is removed. Its data volumes and settings are kept.");
  return Outcome::success();
}

Outcome remove(CoreContext& context, const Words& words) {
  // Tested before app_argument, so "--everything" is not looked up as the name of an app.
  if (words.size() >= 2 && words[1] == "--everything") {
    // The confirmation counts only as the third word: "remove --everything --yes" removes, while
    // "remove --everything" or any other word in that place shows the plan.
    return remove_all_apps(context, words.size() >= 3 && words[2] == "--yes");
  }
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  return remove_app_and_say(context, *recipe);
}

}  // namespace velmo
