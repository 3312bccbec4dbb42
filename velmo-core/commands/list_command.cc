// list, ls and status: one table of every app with its state and address. Asks the runtime
// once and never prepares or starts anything, so it succeeds without a runtime too.
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "commands/command_handlers.h"
#include "containers/app_state.h"
#include "containers/runtime.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

// A longer value is kept whole and pushes the rest of the line to the right.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  const std::size_t length = count_scalars(text);
  if (length < width) out.append(width - length, ' ');
}

// Written into the table in place: with thousands of apps, a few strings made and dropped per
// line are most of what the table costs.
void append_line(std::string& table, std::string_view app, std::string_view state, std::string_view address) {
  append_padded(table, app, 12);
  table += ' ';
  append_padded(table, state, 14);
  table += ' ';
  table += address;
}

}  // namespace

Outcome list(CoreContext& context, const Words& words) { return list_shown(context, words, detect_runtime(context)); }

// The table goes out in one piece: one write however many apps there are, and a reader of
// the output never sees half of it.
Outcome list_shown(CoreContext& context, const Words&, const Result<Runtime>& runtime) {
  std::string table;
  // Grown once: with thousands of apps the table is hundreds of kilobytes, and each doubling
  // copies it into fresh pages.
  table.reserve(64 * (context.catalogue.recipes.size() + 1));
  append_line(table, "APP", "STATE", "ADDRESS");
  const AppPorts ports(context.data_folder);
  const std::vector<Recipe>& recipes = context.catalogue.recipes;
  const std::vector<AppState> states =
      runtime.ok() ? app_states(context, recipes, runtime->containers) : std::vector<AppState>{};
  const std::string unknown = "unknown";
  std::string address;
  for (std::size_t index = 0; index < recipes.size(); ++index) {
    const Recipe& recipe = recipes[index];
    address = "http://127.0.0.1:";
    address += std::to_string(ports.port(recipe));
    address += recipe.open_path;
    table += '\n';
    append_line(table, recipe.id, runtime.ok() ? states[index].shown() : unknown, address);
  }
  if (!runtime.ok()) table += "\n\n" + runtime.message();
  table += '\n';
  if (context.output != nullptr) context.output->write(table);
  return Outcome::success();
}

}  // namespace velmo
