/*
 * Builds the whole menu in one pass and notes, while appending, where the parts that change later
 * will lie. Ids such as "window", or "open:" plus an app's id, come back as messages for
 * handle_message, so both sides must spell them alike.
 */
#include "logic/menu.h"

#include "logic/desktop_state.h"

namespace velmo::desktop {

namespace {

MenuItem item(std::string id, std::string text, bool enabled = true) {
  return MenuItem{MenuItem::Kind::Item, std::move(id), std::move(text), enabled, {}};
}

MenuItem separator() { return MenuItem{MenuItem::Kind::Separator, {}, {}, true, {}}; }

MenuItem app_submenu(const Recipe& recipe) {
  MenuItem submenu{MenuItem::Kind::Submenu, {}, recipe.name, true, {}};
  // The order must match kPrimaryItem, kStopItem and kAddressLine; the separator takes index 2.
  submenu.items = {
      item("open:" + recipe.id, "Start and open", false),
      item("stop:" + recipe.id, "Stop", false),
      separator(),
      item("", "", false),
  };
  return submenu;
}

}  // namespace

MenuModel build_menu(const std::vector<Recipe>& catalogue, const std::string& status) {
  MenuModel menu;
  menu.items.push_back(item("", program_title(), false));
  menu.items.push_back(item("window", "Open the Velmo"));
  menu.items.push_back(separator());
  for (const Recipe& recipe : catalogue) {
    // Taken before the push, so it is the submenu's own index: with two apps these are 3 and 4,
    // and the status line is 6.
    menu.app_entries.push_back(menu.items.size());
    menu.items.push_back(app_submenu(recipe));
  }
  menu.items.push_back(separator());
  menu.status_line = menu.items.size();
  menu.items.push_back(item("", status, false));
  menu.items.push_back(item("refresh", "Refresh"));
  menu.items.push_back(item("data", "Open the data folder"));
  menu.update_item = menu.items.size();
  menu.items.push_back(item("update", "Look for a newer version"));
  menu.items.push_back(separator());
  menu.items.push_back(item("quit", "Quit and stop all apps"));
  return menu;
}

}  // namespace velmo::desktop
