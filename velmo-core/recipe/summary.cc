/*
 * Turns a Recipe into a short indented text, one fact to a line. recipe_summary gathers the lines
 * in a vector in display order, lets two functions append the data and network lines, and joins
 * them at the end. Optional facts add a line when they are present, while the data section also
 * says so when there is nothing to list.
 */
#include "recipe/summary.h"

#include <vector>

#include "base/text.h"

namespace velmo {

namespace {

void add_data_lines(const Recipe& recipe, std::vector<std::string>& lines) {
  // Shared by both loops: a mount of a helper alone is enough to leave out "none is kept".
  bool any_mount = false;
  for (const Mount& mount : recipe.mounts) {
    lines.push_back("  Data:     " + mount.volume + ", inside the app at " + mount.path);
    any_mount = true;
  }
  for (const Helper& helper : recipe.helpers) {
    for (const Mount& mount : helper.mounts) {
      lines.push_back("  Data:     " + mount.volume + ", inside " + helper.service + " at " + mount.path);
      any_mount = true;
    }
  }
  if (!any_mount) lines.push_back("  Data:     none is kept");
}

void add_network_lines(const Recipe& recipe, std::vector<std::string>& lines) {
  if (recipe.own_network) {
    lines.push_back("  Network:  " + *recipe.own_network +
                    " (an app whose recipe names it reaches this one there)");
  }
  // With starts_used false, "ollama" gives "over its network vantro-ollama, once it runs"; with
  // true the line ends after the network name.
  for (const std::string& id : recipe.uses) {
    lines.push_back("  Reaches:  the app \"" + id + "\", over its network vantro-" + id +
                    (recipe.starts_used ? "" : ", once it runs"));
  }
}

}  // namespace

std::string recipe_summary(const Recipe& recipe) {
  std::vector<std::string> lines;
  lines.push_back(recipe.name + " (" + recipe.category + ")");
  lines.push_back("  " + recipe.summary);
  lines.push_back("  Image:    " + recipe.image);
  if (recipe.fallback_image) lines.push_back("  or from:  " + *recipe.fallback_image);
  for (const Helper& helper : recipe.helpers) {
    lines.push_back("  Helper:   " + helper.service + ", from " + helper.image +
                    " (only this app reaches it)");
  }
  lines.push_back("  Address:  http://127.0.0.1:" + std::to_string(recipe.port) + recipe.open_path +
                  " (this computer only)");
  add_data_lines(recipe, lines);
  add_network_lines(recipe, lines);

  // Collected before printing, so a recipe without secrets gets no empty heading.
  std::vector<std::string> secret_names;
  for (const SecretSpec& secret : recipe_secrets(recipe)) secret_names.push_back(secret.name);
  if (!secret_names.empty()) {
    lines.push_back("  Secrets:  " + join(secret_names, ", ") +
                    " (made on this computer at the first start)");
  }
  return join(lines, "\n");
}

}  // namespace velmo
