/*
 * Routes a command from the page or the tray menu to the step that carries it out. handle_command
 * first settles what becomes of a held notice, then picks the handler by the command's type. App
 * actions are checked against the app's row before they start, and shelf commands become one kind
 * of job; most other commands go straight to a function of their own. What a handler changes or
 * asks for goes through the same state and turn.
 */
#include "logic/messages.h"

#include <type_traits>

#include "logic/desktop_operations.h"
#include "logic/notice.h"
#include "logic/quit_flow.h"
#include "logic/recipe_messages.h"
#include "logic/shared_steps.h"
#include "logic/words.h"

namespace velmo::desktop {

namespace {

void app_action(DesktopState& state, Turn& turn, const command::AppAction& action) {
  if (action.verb == AppVerb::Remove) {
    // Stays false for an id that no row has, so an unknown app is refused here as well.
    bool removable = false;
    for (const AppRow& row : state.rows) removable = removable || (row.id == action.id && can_be_removed(row.state));
    if (!removable) return;
  }
  AppRow* row = find_row(state, action.id);
  // One action per app at a time: a second one, even with the same verb, is dropped without a
  // notice.
  if (!row || row->busy()) return;
  // Only a kept version can be gone back to or let go, as the last read found it.
  const bool on_kept = action.verb == AppVerb::Rollback || action.verb == AppVerb::LetGo;
  // The outer test is for an app with no kept version read, the inner one for a record that only
  // tells of a failed update.
  if (on_kept && !(row->kept && row->kept->kept)) return;
  start_action(state, turn, *row, action.verb);
}

// The job gets a copy of the catalogue, so it does not depend on the state while it runs.
void start_shelf_job(DesktopState& state, Turn& turn, ShelfOperation operation, const std::string& address) {
  start_job(state, turn, job::Shelves{catalogue_copy(state), operation, address});
}

void ready(DesktopState& state, Turn& turn) {
  if (state.window) state.window->page_ready = true;
  // A page that has just loaded gets the shelves read earlier without a new fetch; nullopt means
  // there is no problem to report with them.
  if (state.last_shelves && !state.last_shelves->shelves.empty()) send_shelves(state, turn, std::nullopt);
}

}  // namespace

void handle_command(DesktopState& state, Turn& turn, const Command& command) {
  // Every command of the user but these three ends what a held notice had to say.
  if (!std::holds_alternative<command::Ready>(command) && !std::holds_alternative<command::Quit>(command) &&
      !std::holds_alternative<command::OpenWindow>(command)) {
    // Dropped before the command is handled, so a notice that the handling itself holds is not
    // lost.
    drop_held(state);
  }
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        // The tests are made at compile time, so a branch may use fields such as c.id or c.text
        // that only its own command type has.
        if constexpr (std::is_same_v<T, command::Ready>) {
          ready(state, turn);
        } else if constexpr (std::is_same_v<T, command::Quit>) {
          quit_flow(state, turn);
        } else if constexpr (std::is_same_v<T, command::OpenWindow>) {
          open_window(state, turn);
        } else if constexpr (std::is_same_v<T, command::Refresh>) {
          reload(state, turn);
        } else if constexpr (std::is_same_v<T, command::OpenDataFolder>) {
          open_data_folder(state, turn);
        } else if constexpr (std::is_same_v<T, command::RunSetup>) {
          run_setup(state, turn);
        } else if constexpr (std::is_same_v<T, command::OpenPodmanDesktop>) {
          open_podman_desktop(state, turn);
        } else if constexpr (std::is_same_v<T, command::GetPodmanDesktop>) {
          get_podman_desktop(state, turn);
        } else if constexpr (std::is_same_v<T, command::OpenTerminal>) {
          open_terminal(state, turn);
        } else if constexpr (std::is_same_v<T, command::Update>) {
          install_update(state, turn);
        } else if constexpr (std::is_same_v<T, command::LookForUpdate>) {
          look_for_update(state, turn);
        } else if constexpr (std::is_same_v<T, command::FetchShelves>) {
          // A plain fetch is the shelf job with no operation and no address.
          start_shelf_job(state, turn, ShelfOperation::None, "");
        } else if constexpr (std::is_same_v<T, command::AppAction>) {
          app_action(state, turn, c);
        } else if constexpr (std::is_same_v<T, command::OpenLesson>) {
          open_lesson(state, turn, c.id);
        } else if constexpr (std::is_same_v<T, command::OpenFirstSteps>) {
          open_first_steps(state, turn, c.id);
        } else if constexpr (std::is_same_v<T, command::PreviewRecipe>) {
          preview_recipe(state, turn, c.text);
        } else if constexpr (std::is_same_v<T, command::AddRecipe>) {
          add_recipe(state, turn, c.text);
        } else if constexpr (std::is_same_v<T, command::AddBundle>) {
          add_bundle_file(state, turn, c.file);
        } else if constexpr (std::is_same_v<T, command::ForgetApp>) {
          forget_app(state, turn, c.id);
        } else if constexpr (std::is_same_v<T, command::ShowPasswords>) {
          show_passwords(state, turn, c.id);
        } else if constexpr (std::is_same_v<T, command::AddShelf>) {
          start_shelf_job(state, turn, ShelfOperation::Add, c.address);
        } else if constexpr (std::is_same_v<T, command::ForgetShelf>) {
          start_shelf_job(state, turn, ShelfOperation::Forget, c.address);
        } else if constexpr (std::is_same_v<T, command::TakeFromShelf>) {
          take_from_shelf(state, turn, c.address, c.start);
        } else {
          // The condition depends on T, so it is only checked when this branch is compiled for a
          // type: a new command without a branch above stops the build.
          static_assert(sizeof(T) == 0, "every command has its handling");
        }
      },
      command);
}

}  // namespace velmo::desktop
