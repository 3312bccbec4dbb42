/*
 * Brings an already built menu in line with the state by overwriting texts and enabled flags in
 * place, so the stored item indexes stay valid. Rows and recipes are paired by position, which
 * means both lists must keep the same order. The new menu is left in the state as data; nothing
 * here sends it to the tray.
 */
#include "logic/tray.h"

#include <algorithm>

#include "base/text.h"
#include "logic/notice.h"
#include "logic/words.h"

namespace velmo::desktop {

namespace {

void update_app_entry(MenuItem& submenu, const Recipe& recipe, const AppRow& row) {
  std::optional<std::string> status;
  // A running action hides the last state read. With neither, the entry shows the bare name.
  if (row.busy()) {
    status = busy_word(*row.busy_verb);
  } else if (row.state) {
    status = state_word(row.state);
  }
  submenu.text = status ? recipe.name + "  -  " + *status : recipe.name;
  // The fixed positions must match the order in which the submenu was built.
  MenuItem& primary = submenu.items[kPrimaryItem];
  primary.text = open_label(row.state);
  primary.enabled = !row.busy();
  submenu.items[kStopItem].enabled = !row.busy() && can_be_stopped(row.state);
  submenu.items[kAddressLine].text = row.address;
}

}  // namespace

void update_menu(DesktopState& state) {
  MenuModel& menu = state.menu;
  if (menu.items.empty()) return;  // no menu was built yet
  // The shortest list sets the limit, so lists of different lengths cannot lead to an index past
  // an end.
  const std::size_t apps = std::min({state.rows.size(), state.catalogue.recipes.size(), menu.app_entries.size()});
  for (std::size_t i = 0; i < apps; ++i) {
    update_app_entry(menu.items[menu.app_entries[i]], state.catalogue.recipes[i], state.rows[i]);
  }
  menu.items[menu.status_line].text = state.notice;
  MenuItem& update = menu.items[menu.update_item];
  if (!state.update) {
    update.text = "Look for a newer version";
    update.enabled = true;
  } else if (state.updating) {
    update.text = "Updating ...";
    update.enabled = false;
  } else {
    update.text = "Update to version " + state.update->version;
    update.enabled = true;
  }
}

std::string tooltip_text(const DesktopState& state) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < state.rows.size() && i < state.catalogue.recipes.size(); ++i) {
    if (state_is(state.rows[i].state, AppState::Kind::Ready)) names.push_back(state.catalogue.recipes[i].name);
  }
  std::string text = program_title();
  if (!names.empty()) text += ": " + join(names, ", ") + " running";
  // Counts characters and not bytes, so a two-byte character at the limit is not split.
  return std::string(first_characters(text, kTooltipCharacters));
}

}  // namespace velmo::desktop
