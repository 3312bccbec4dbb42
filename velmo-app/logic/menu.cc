/*
 * Builds the tray menu as plain data, from top to bottom. While items are pushed, build_menu notes
 * the positions of the ones whose text or state changes later, so an index has to be taken just
 * before its own push. With two apps the submenus are at 3 and 4, the status line at 6 and the
 * update item at 9.
 */
#include "logic/menu.h"

#include "logic/desktop_state.h"

namespace velmo::desktop {

namespace {

MenuItem item(std::optional<Command> command, std::string text, bool enabled = true) {
  return MenuItem{MenuItem::Kind::Item, std::move(command), std::move(text), enabled, {}};
}

MenuItem separator() { return MenuItem{MenuItem::Kind::Separator, std::nullopt, {}, true, {}}; }

MenuItem app_submenu(const Recipe& recipe) {
  MenuItem submenu{MenuItem::Kind::Submenu, std::nullopt, recipe.name, true, {}};
  // The order is bound to kPrimaryItem (0), kStopItem (1) and kAddressLine (3); the separator
  // takes place 2. The last item starts empty and sends nothing.
  submenu.items = {
      item(command::AppAction{AppVerb::Open, recipe.id}, "Start and open", false),
      item(command::AppAction{AppVerb::Stop, recipe.id}, "Stop", false),
      separator(),
      item(std::nullopt, "", false),
  };
  return submenu;
}

}  // namespace

MenuModel build_menu(const std::vector<Recipe>& catalogue, const std::string& status) {
  MenuModel menu;
  menu.items.push_back(item(std::nullopt, program_title(), false));
  menu.items.push_back(item(command::OpenWindow{}, "Open the Velmo"));
  menu.items.push_back(separator());
  for (const Recipe& recipe : catalogue) {
    menu.app_entries.push_back(menu.items.size());
    menu.items.push_back(app_submenu(recipe));
  }
  menu.items.push_back(separator());
  menu.status_line = menu.items.size();
  menu.items.push_back(item(std::nullopt, status, false));
  menu.items.push_back(item(command::Refresh{}, "Refresh"));
  menu.items.push_back(item(command::OpenDataFolder{}, "Open the data folder"));
  menu.update_item = menu.items.size();
  menu.items.push_back(item(command::Update{}, "Look for a newer version"));
  menu.items.push_back(separator());
  menu.items.push_back(item(command::Quit{}, "Quit and stop all apps"));
  return menu;
}

}  // namespace velmo::desktop
