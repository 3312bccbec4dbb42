// The tray menu as data: what the shell shows, with the command each item sends back. Its shape is
// fixed when it is built (for one catalogue); afterwards only texts and switched-on flags
// change, so the shell can lay the model over the menu it made, item by item.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "logic/command.h"
#include "recipe/recipe.h"

namespace velmo::desktop {

struct MenuItem {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::optional<Command> command;  // what a choice sends; none for items that send nothing
  std::string text;  // an item's text or a submenu's title
  bool enabled = true;
  std::vector<MenuItem> items;  // a submenu's items

  bool operator==(const MenuItem&) const = default;
};

// Where an app's items lie in its submenu.
inline constexpr std::size_t kPrimaryItem = 0;
inline constexpr std::size_t kStopItem = 1;
inline constexpr std::size_t kAddressLine = 3;

struct MenuModel {
  std::vector<MenuItem> items;
  std::vector<std::size_t> app_entries;  // index in items of each app's submenu, in catalogue order
  std::size_t status_line = 0;
  std::size_t update_item = 0;

  bool operator==(const MenuModel&) const = default;
};

// "Velmo {version}", "Open the Velmo", the apps' submenus, the status text, "Refresh",
// "Open the data folder", "Look for a newer version" and "Quit and stop all apps". An app's
// two items stay switched off until the first update_menu.
MenuModel build_menu(const std::vector<Recipe>& catalogue, const std::string& status);

// The tray keeps at most this many characters of its tooltip.
inline constexpr std::size_t kTooltipCharacters = 127;

}  // namespace velmo::desktop
