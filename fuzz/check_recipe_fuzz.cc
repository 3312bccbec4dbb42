// The recipe rules on any bytes, and what the rest of the system builds from a recipe that
// passes them: its summary and the run arguments of its containers. An accepted recipe must
// keep the invariants every Recipe promises.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "base/text.h"
#include "containers/run_arguments.h"
#include "fuzz_check.h"
#include "recipe/recipe_check.h"
#include "recipe/settings.h"
#include "recipe/summary.h"

namespace {

using velmo::fuzz::require;

// The length test comes first, so id[0] exists when it is read. The id n8n passes; 8n fails for
// its first character and a single letter for its length.
bool is_app_id(const std::string& id) {
  if (id.size() < 2 || id.size() > 32 || id[0] < 'a' || id[0] > 'z') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The set of paths is new for each call, so two containers of one app may use the same path. The
// size test refuses a bare prefix: for the id gitea, vantro-gitea- alone is no volume name.
void check_mounts(const velmo::Recipe& recipe, const std::vector<velmo::Mount>& mounts) {
  const std::string prefix = "vantro-" + recipe.id + "-";
  std::set<std::string> paths;
  for (const velmo::Mount& mount : mounts) {
    require(velmo::starts_with(mount.volume, prefix) && mount.volume.size() > prefix.size(),
            "volume names start with vantro-{id}- and go on");
    require(velmo::starts_with(mount.path, "/"), "mount paths are absolute");
    require(paths.insert(mount.path).second, "no two mounts of a container share a path");
  }
}

void check_invariants(const velmo::Recipe& recipe) {
  require(is_app_id(recipe.id), "the id follows the id rule");
  require(recipe.container == "vantro-" + recipe.id, "the app's container is vantro-{id}");
  require(recipe.port >= 1024, "the port is 1024 or above");
  require(recipe.inside_port >= 1, "the inside port is 1 or above");
  require(velmo::starts_with(recipe.ready_path, "/") && velmo::starts_with(recipe.open_path, "/"),
          "the ready and open paths start with /");
  // Seven helpers and the app's own container make eight.
  require(recipe.helpers.size() <= 7, "an app is at most 8 containers");
  check_mounts(recipe, recipe.mounts);

  // The set starts with the app's own container, so a helper cannot take that name either.
  std::set<std::string> containers{recipe.container};
  for (const velmo::Helper& helper : recipe.helpers) {
    require(helper.container == recipe.container + "-" + helper.service, "helpers are vantro-{id}-{service}");
    require(containers.insert(helper.container).second, "container names differ");
    check_mounts(recipe, helper.mounts);
  }
  std::set<std::string> uses;
  for (const std::string& used : recipe.uses) {
    require(used != recipe.id, "an app never uses itself");
    require(uses.insert(used).second, "no app is used twice");
  }
  require(velmo::starts_with(recipe.settings_template, "# Settings of "), "the settings template has its heading");
}

}  // namespace

// Refused bytes are a normal end as long as there is a message. For an accepted recipe the
// invariants come first, and only then is it passed on to the summary, the settings and the run
// arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const velmo::Result<velmo::Recipe> recipe = velmo::check_recipe(velmo::fuzz::as_text(data, size));
  if (!recipe) {
    require(!recipe.message().empty(), "a refusal says why");
    return 0;
  }
  check_invariants(*recipe);
  (void)velmo::recipe_summary(*recipe);

  // Each round replaces settings with the result for one more secret, so the changes add up. The
  // length is checked before a value of that many letters is built.
  std::string settings = recipe->settings_template;
  for (const velmo::SecretSpec& secret : velmo::recipe_secrets(*recipe)) {
    require(secret.length >= 16 && secret.length <= 64, "secrets are 16 to 64 bytes");
    settings = velmo::set_setting(settings, secret.name, std::string(secret.length, 'a'));
  }
  // A refusal at this step breaks no promise; only a returned list is checked further.
  const auto arguments = velmo::app_run_arguments(*recipe, recipe->port, settings);
  if (arguments) {
    // One run for the app and one for each helper: a recipe with two helpers must give three.
    require(arguments->size() == 1 + recipe->helpers.size(), "one run per container");
    for (const velmo::RunArguments& run : *arguments) {
      require(run.recipe_label.size() == 16, "recipe labels are 16 hexadecimal digits");
      // Values hold no control character once checked, so every env file can be written.
      require(velmo::env_file_text(run, "app").ok(), "the secrets of a checked recipe fit an env file");
    }
  }
  return 0;
}
