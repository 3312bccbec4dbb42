/*
 * Looks up rows and recipes by id and rebuilds the rows in catalogue order, so that rows[i] stays
 * the row of recipes[i].
 */
#include "logic/desktop_state.h"

#include "site.h"

namespace velmo::desktop {

std::string program_title() { return "Velmo " + std::string(site::version()); }

// The pointer is good only until state.rows is replaced or grows.
AppRow* find_row(DesktopState& state, const std::string& id) {
  for (AppRow& row : state.rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

const Recipe* find_recipe(const DesktopState& state, const std::string& id) {
  for (const Recipe& recipe : state.catalogue.recipes) {
    if (recipe.id == id) return &recipe;
  }
  return nullptr;
}

std::vector<AppRow> rows_for(const std::vector<Recipe>& recipes, const std::vector<AppRow>& old_rows) {
  std::vector<AppRow> rows;
  rows.reserve(recipes.size());
  for (const Recipe& recipe : recipes) {
    AppRow row;
    row.id = recipe.id;
    for (const AppRow& old : old_rows) {
      if (old.id == recipe.id) {
        // Taking the whole old row keeps a running action's busy_verb and progress_line across a
        // catalogue read.
        row = old;
        break;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Catalogue catalogue_copy(const DesktopState& state) { return Catalogue{state.catalogue.recipes, {}}; }

}  // namespace velmo::desktop
