// logs <app> [helper]: the last 200 log lines, straight from the runtime to the console.
#include <string>
#include <vector>

#include "base/text.h"
#include "commands/app_argument.h"
#include "commands/command_handlers.h"
#include "containers/runtime.h"

namespace velmo {

namespace {

// The service names in the recipe's order, which are the words a user can type as the helper.
std::vector<std::string> helper_names(const Recipe& recipe) {
  std::vector<std::string> names;
  for (const Helper& helper : recipe.helpers) names.push_back(helper.service);
  return names;
}

// Without a third word this is the app's own container. A third word is compared with the service
// names, not the container names: for an app with container vantro-wiki, "db" can give
// vantro-wiki-db.
Result<std::string> chosen_container(const Recipe& recipe, const Words& words) {
  if (words.size() < 3) return recipe.container;
  for (const Helper& helper : recipe.helpers) {
    if (helper.service == words[2]) return helper.container;
  }
  if (recipe.helpers.empty()) return fail(recipe.name + " has no helpers. Its logs: velmo logs " + recipe.id);
  return fail(recipe.name + " has no helper \"" + words[2] + "\". It has: " + join(helper_names(recipe), ", ") + ".");
}

}  // namespace

Outcome logs(CoreContext& context, const Words& words) {
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  Result<std::string> container = chosen_container(*recipe, words);
  if (!container) return container.failure();
  // Asked only after both words are resolved, so a mistyped app or helper is reported without a
  // runtime.
  Result<Runtime> runtime = detect_runtime(context);
  if (!runtime) return runtime.failure();
  if (runtime->containers.count(*container) == 0) return fail(recipe->name + " is not installed.");
  auto run = context.runner->run_attached(runtime->program, {"logs", "--tail", "200", *container}, {},
                                          OutputMode::Shown);
  // An empty value, which a stopped run gives, also differs from 0 and so ends in this failure.
  if (!run.ok() || run.value() != 0) return fail("The logs of " + recipe->name + " could not be read.");
  // Written after the logs so that it is not scrolled away by up to 200 lines.
  if (words.size() < 3 && !recipe->helpers.empty()) {
    write_line(context, "\nThese are the logs of " + recipe->name + " itself. Its helpers: velmo logs " + recipe->id +
                            " <" + join(helper_names(*recipe), " | ") + ">");
  }
  return Outcome::success();
}

}  // namespace velmo
