#include "logic/messages.h"

#include <array>
#include <string_view>

#include "logic/desktop_operations.h"
#include "logic/notice.h"
#include "logic/quit_flow.h"
#include "logic/recipe_messages.h"
#include "logic/shared_steps.h"
#include "logic/words.h"

namespace velmo::desktop {

namespace {

constexpr std::array<std::string_view, 5> kActionVerbs = {"open", "stop", "remove", "model", "backup"};
constexpr std::array<std::string_view, 9> kWords = {"refresh",  "data",   "setup",       "desktop", "desktop-get",
                                                    "terminal", "update", "update-look", "shelves"};
constexpr std::array<std::string_view, 15> kVerbs = {
    "open",  "stop",   "remove",    "model",     "backup",       "lesson",        "first",     "preview",
    "add",   "forget", "passwords", "shelf-add", "shelf-forget", "shelf-install", "shelf-take"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  for (std::string_view entry : list) {
    if (text == entry) return true;
  }
  return false;
}

bool is_action_verb(std::string_view verb) { return is_one_of(verb, kActionVerbs); }

// A message of the table; one that matches none is ignored without a trace.
bool is_known_message(std::string_view text) {
  if (is_one_of(text, kWords)) return true;
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && is_one_of(text.substr(0, colon), kVerbs);
}

void app_action(DesktopState& state, Turn& turn, const std::string& verb, const std::string& id) {
  if (verb == "remove") {
    bool removable = false;
    for (const AppRow& row : state.rows) removable = removable || (row.id == id && can_be_removed(row.state));
    if (!removable) return;
  }
  AppRow* row = find_row(state, id);
  if (!row || row->busy()) return;
  start_action(state, turn, *row, verb);
}

void start_shelf_job(DesktopState& state, Turn& turn, ShelfOperation operation, const std::string& address) {
  start_job(state, turn, job::Shelves{catalogue_copy(state), operation, address});
}

// True when the word was one of the fixed words.
bool handle_word(DesktopState& state, Turn& turn, const std::string& word) {
  if (word == "refresh") {
    reload(state, turn);
  } else if (word == "data") {
    open_data_folder(state, turn);
  } else if (word == "setup") {
    run_setup(state, turn);
  } else if (word == "desktop") {
    open_podman_desktop(state, turn);
  } else if (word == "desktop-get") {
    get_podman_desktop(state, turn);
  } else if (word == "terminal") {
    open_terminal(state, turn);
  } else if (word == "update") {
    install_update(state, turn);
  } else if (word == "update-look") {
    look_for_update(state, turn);
  } else if (word == "shelves") {
    start_shelf_job(state, turn, ShelfOperation::None, "");
  } else {
    return false;
  }
  return true;
}

void handle_verb(DesktopState& state, Turn& turn, const std::string& verb, const std::string& argument) {
  if (is_action_verb(verb)) {
    app_action(state, turn, verb, argument);
  } else if (verb == "lesson") {
    open_lesson(state, turn, argument);
  } else if (verb == "first") {
    open_first_steps(state, turn, argument);
  } else if (verb == "preview") {
    preview_recipe(state, turn, argument);
  } else if (verb == "add") {
    add_recipe(state, turn, argument);
  } else if (verb == "forget") {
    forget_app(state, turn, argument);
  } else if (verb == "passwords") {
    show_passwords(state, turn, argument);
  } else if (verb == "shelf-add") {
    start_shelf_job(state, turn, ShelfOperation::Add, argument);
  } else if (verb == "shelf-forget") {
    start_shelf_job(state, turn, ShelfOperation::Forget, argument);
  } else if (verb == "shelf-install") {
    take_from_shelf(state, turn, argument, true);
  } else if (verb == "shelf-take") {
    take_from_shelf(state, turn, argument, false);
  }
}

}  // namespace

void handle_message(DesktopState& state, Turn& turn, const std::string& text) {
  if (text == "ready") {
    if (state.window) state.window->page_ready = true;
    if (state.last_shelves && !state.last_shelves->shelves.empty()) send_shelves(state, turn, std::nullopt);
    return;
  }
  if (text == "quit") {
    quit_flow(state, turn);
    return;
  }
  if (text == "window") {
    open_window(state, turn);
    return;
  }
  if (!is_known_message(text)) return;
  drop_held(state);
  if (handle_word(state, turn, text)) return;
  const std::size_t colon = text.find(':');
  handle_verb(state, turn, text.substr(0, colon), text.substr(colon + 1));
}

}  // namespace velmo::desktop
