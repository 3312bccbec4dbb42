// list, ls and status: one table of every app with its state and address. Asks the runtime
// once and never prepares or starts anything, so it succeeds without a runtime too.
#include <string>
#include <vector>

#include "base/text.h"
#include "commands/command_handlers.h"
#include "containers/app_state.h"
#include "containers/runtime.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

// A longer value is kept whole and pushes the rest of the line to the right.
std::string padded(const std::string& text, std::size_t width) {
  const std::size_t length = count_scalars(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

std::string table_line(const std::string& app, const std::string& state, const std::string& address) {
  return padded(app, 12) + " " + padded(state, 14) + " " + address;
}

}  // namespace

Outcome list(CoreContext& context, const Words& words) { return list_shown(context, words, detect_runtime(context)); }

// The table goes out in one piece: one write however many apps there are, and a reader of
// the output never sees half of it.
Outcome list_shown(CoreContext& context, const Words&, const Result<Runtime>& runtime) {
  std::string table = table_line("APP", "STATE", "ADDRESS");
  const AppPorts ports(context.data_folder);
  const std::vector<Recipe>& recipes = context.catalogue.recipes;
  const std::vector<AppState> states =
      runtime.ok() ? app_states(context, recipes, runtime->containers) : std::vector<AppState>{};
  for (std::size_t index = 0; index < recipes.size(); ++index) {
    const Recipe& recipe = recipes[index];
    const std::string state = runtime.ok() ? states[index].shown() : "unknown";
    const std::string address =
        "http://127.0.0.1:" + std::to_string(ports.port(recipe)) + recipe.open_path;
    table += '\n' + table_line(recipe.id, state, address);
  }
  if (!runtime.ok()) table += "\n\n" + runtime.message();
  write_line(context, table);
  return Outcome::success();
}

}  // namespace velmo
