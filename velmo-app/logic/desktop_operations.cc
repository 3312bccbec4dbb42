/*
 * Decides what the desktop requests lead to: terminals, Podman Desktop, web pages, the data folder
 * and the program's own update. An operation reads the state and its world, then adds an effect to
 * the turn, starts a job or sets a notice; no program is started directly here. For an update, the
 * look's result arrives in apply_update_looked, which stores the version found. install_update
 * needs that version and marks the state as updating, and apply_update_installed clears the mark
 * when the install fails.
 */
#include "logic/desktop_operations.h"

#include "base/text.h"
#include "logic/documents.h"
#include "logic/notice.h"
#include "logic/shared_steps.h"
#include "site.h"
#include "update/update_list.h"
#include "web/shelves.h"

namespace velmo::desktop {

namespace {

// Added to each terminal script so that the window stays open with a shell once the command ends.
// The semicolon makes it run after a failure too, so the error can still be read. An unset or
// empty SHELL falls back to /bin/sh.
const char* const kKeepOpen = "; exec \"${SHELL:-/bin/sh}\"";
const char* const kSetupFailed = "The setup could not be started: ";
const char* const kTerminalFailed = "The terminal could not be opened: ";
const char* const kDesktopNotOpened = "Podman Desktop could not be opened: ";
const char* const kDesktopNotFetched = "Podman Desktop could not be fetched: ";

// Leaves the program's search path unset; open_terminal fills it in afterwards.
effect::StartProgram in_terminal(const DesktopWorld& world, const std::string& title, const std::string& script,
                                 const std::vector<std::string>& arguments, std::string failure_prefix) {
  return effect::StartProgram{terminal_program(world), terminal_arguments(title, script + kKeepOpen, arguments),
                              std::nullopt, std::move(failure_prefix)};
}

// Gives an empty path when neither variable is set. Callers must test for that, because joining
// onto it would give a path relative to the working directory.
std::filesystem::path user_data_home(const DesktopWorld& world) {
  if (std::optional<std::string> data_home = world.variable("XDG_DATA_HOME")) return *data_home;
  if (std::optional<std::string> home = world.variable("HOME")) return std::filesystem::path(*home) / ".local/share";
  return {};
}

}  // namespace

// A TERMINAL variable wins without a check that the program exists, and xterm is likewise returned
// unchecked as the last resort.
std::string terminal_program(const DesktopWorld& world) {
  if (std::optional<std::string> chosen = world.variable("TERMINAL")) return *chosen;
  if (find_on_path(world, "x-terminal-emulator")) return "x-terminal-emulator";
  return "xterm";
}

// The second "sh" becomes $0 of the script, so the first of the arguments is "$1". Passing values
// this way rather than pasting them into the script keeps the shell from interpreting spaces or
// quotes in a path. "-e" comes after the title because xterm takes everything behind it as the
// command.
std::vector<std::string> terminal_arguments(const std::string& title, const std::string& script,
                                            const std::vector<std::string>& arguments) {
  std::vector<std::string> list = {"-T", title, "-e", "sh", "-c", script, "sh"};
  list.insert(list.end(), arguments.begin(), arguments.end());
  return list;
}

// Any name other than docker, in whatever letter case, counts as podman, the empty name included.
std::string runtime_program_word(const std::string& runtime_name) {
  return to_lower(runtime_name) == "docker" ? "docker" : "podman";
}

// Puts this program's folder first, then the runtime's, then the inherited PATH. With the program
// in /opt/velmo, podman in /usr/local/bin and a PATH of "/usr/bin:/bin", the result is
// "/opt/velmo:/usr/local/bin:/usr/bin:/bin". Repeated folders are kept.
std::optional<std::string> terminal_path(const DesktopWorld& world, const std::string& program_word) {
  std::vector<std::string> entries;
  if (Result<std::filesystem::path> own = world.own_program(); own.ok()) entries.push_back(own->parent_path().string());
  if (std::optional<std::filesystem::path> runtime = find_on_path(world, program_word)) {
    const std::string folder = runtime->parent_path().string();
    // An empty entry in PATH means the current directory, so a bare name without a folder adds
    // nothing.
    if (!folder.empty()) entries.push_back(folder);
  }
  if (std::optional<std::string> path = world.variable("PATH")) {
    for (std::string& entry : split(*path, ':')) entries.push_back(std::move(entry));
  }
  // PATH has no way to escape a colon: a folder with one in its name would be read as two entries.
  // In that case no path is given at all.
  for (const std::string& entry : entries) {
    if (entry.find(':') != std::string::npos) return std::nullopt;
  }
  return join(entries, ":");
}

// Searches PATH first, then the user's Flatpak exports, then the system's. Opening, fetching and
// the installed flag all rely on this one search, so they agree on what counts as installed.
std::optional<std::filesystem::path> find_podman_desktop(const DesktopWorld& world) {
  if (std::optional<std::filesystem::path> on_path = find_on_path(world, "podman-desktop")) return on_path;
  const std::filesystem::path exports = std::filesystem::path("flatpak/exports/bin") / kPodmanDesktopFlatpak;
  const std::filesystem::path user_home = user_data_home(world);
  if (!user_home.empty() && world.is_file(user_home / exports)) return user_home / exports;
  const std::filesystem::path system_export = std::filesystem::path("/var/lib") / exports;
  if (world.is_file(system_export)) return system_export;
  return std::nullopt;
}

std::string address_host(const std::string& address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string::npos) return "";
  std::string host = address.substr(scheme + 3);
  // The path and query go first, so that an "@" or ":" inside them is not taken for the end of a
  // user name or the start of a port.
  host = host.substr(0, host.find_first_of("/?#"));
  if (const std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  // A port follows the last ":" unless that one lies inside an IPv6 address's brackets.
  const std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.erase(colon);
  return host;
}

void open_data_folder(const DesktopState& state, Turn& turn) {
  if (std::optional<std::filesystem::path> folder = data_folder(state.world)) {
    turn.add(effect::OpenAddress{folder->string(), "The data folder could not be opened: "});
  }
}

// Expects the velmo program in this program's own folder, and sets a notice instead of opening a
// terminal when it is not there.
void run_setup(DesktopState& state, Turn& turn) {
  Result<std::filesystem::path> own = state.world.own_program();
  if (!own.ok()) {
    set_notice(state, kSetupFailed + own.message());
    return;
  }
  const std::filesystem::path velmo = own->parent_path() / "velmo";
  if (!state.world.is_file(velmo)) {
    set_notice(state, std::string(kSetupFailed) + "velmo is not next to this program.");
    return;
  }
  turn.add(in_terminal(state.world, "Set up Podman - Velmo", "\"$1\" setup", {velmo.string()}, kSetupFailed));
}

void open_terminal(const DesktopState& state, Turn& turn) {
  const std::string word = runtime_program_word(state.runtime_name);
  effect::StartProgram start = in_terminal(state.world, word + " - Velmo", "\"$1\" ps -a", {word}, kTerminalFailed);
  // The "$1" of the script is a bare word, so it is looked up on this path, as are commands typed
  // later into the shell that stays open.
  start.path = terminal_path(state.world, word);
  turn.add(std::move(start));
}

// Searches anew instead of trusting desktop_installed, which may be out of date by now.
void open_podman_desktop(DesktopState& state, Turn& turn) {
  std::optional<std::filesystem::path> found = find_podman_desktop(state.world);
  if (!found) {
    set_notice(state, std::string(kDesktopNotOpened) + "Podman Desktop is not installed.");
    return;
  }
  turn.add(effect::StartProgram{found->string(), {}, std::nullopt, kDesktopNotOpened});
}

void get_podman_desktop(const DesktopState& state, Turn& turn) {
  if (find_podman_desktop(state.world)) return;
  // The install runs only if adding the remote succeeded, while the closing words are printed
  // either way. --user keeps both steps in the user's own Flatpak installation.
  const std::string script = std::string("flatpak remote-add --user --if-not-exists flathub \"$1\" && ") +
                             "flatpak install --user --assumeyes flathub \"$2\"; echo; echo You can close this window.";
  turn.add(in_terminal(state.world, "Podman Desktop - Velmo", script, {kFlathubRepository, kPodmanDesktopFlatpak},
                       kDesktopNotFetched));
}

// An unknown id or a recipe that is not built in is ignored without a notice.
void open_first_steps(const DesktopState& state, Turn& turn, const std::string& id) {
  const Recipe* recipe = find_recipe(state, id);
  if (!recipe || !recipe->built_in) return;
  turn.add(effect::OpenAddress{site::first_steps_address(id), std::nullopt});
}

void open_lesson(const DesktopState& state, Turn& turn, const std::string& id) {
  const Recipe* recipe = find_recipe(state, id);
  if (!recipe || !recipe->lesson) return;
  turn.add(effect::OpenAddress{*recipe->lesson, std::nullopt});
}

void look_for_podman_desktop(DesktopState& state) {
  state.desktop_installed = find_podman_desktop(state.world).has_value();
}

void look_for_update(DesktopState& state, Turn& turn) {
  const std::string list = update_list_address(state.world);
  set_notice(state, "Asking " + address_host(list) + " for a newer version ...");
  start_job(state, turn, job::LookForUpdate{list});
}

// With no version known yet, this only looks for one; the install needs another request once the
// result is in. A request during a running install is dropped, so two installs never overlap.
void install_update(DesktopState& state, Turn& turn) {
  if (!state.update) {
    look_for_update(state, turn);
    return;
  }
  if (state.updating) return;
  state.updating = true;
  state.update_problem.reset();
  set_notice(state, "Fetching version " + state.update->version + " ...");
  // The job gets its own copy of the version, and whether a window is open at this moment.
  start_job(state, turn, job::InstallUpdate{*state.update, state.window.has_value()});
}

namespace {

// A look that nobody asked for stays silent about failures and about being up to date, but still
// stores a version it finds.
void apply_update_look(DesktopState& state, const event::UpdateLooked& looked) {
  if (!looked.result.ok()) {
    if (looked.asked) set_notice(state, short_text(looked.result.message()));
    return;
  }
  const std::optional<AvailableUpdate>& found = looked.result.value();
  if (!found) {
    if (looked.asked) set_notice(state, "This is the newest version (" + std::string(site::version()) + ").");
    return;
  }
  if (looked.asked) set_notice(state, "Version " + found->version + " is out.");
  // An install under way keeps the version it fetches.
  if (state.updating) return;
  state.update = *found;
  state.update_problem.reset();
}

// A failed installer's own words, kept at the update banner until the next install.
void say_installer_failed(DesktopState& state, const event::UpdateLooked& looked) {
  if (!looked.installer_failed) return;
  state.update_problem = "The last update did not go in: " + *looked.installer_failed;
  set_notice(state, short_text(*state.update_problem));
}

}  // namespace

// The order matters: a newly found version clears update_problem, so the installer's failure must
// be recorded afterwards or it would be lost.
void apply_update_looked(DesktopState& state, const event::UpdateLooked& looked) {
  apply_update_look(state, looked);
  say_installer_failed(state, looked);
}

void apply_update_installed(DesktopState& state, const event::UpdateInstalled& installed) {
  if (installed.outcome.ok()) {
    // The installer takes over from here; updating stays true.
    set_notice(state, "Putting the new version in place ...");
    return;
  }
  // Clearing the mark lets install_update run again. The version stays in the state, so the next
  // request fetches it without a new look.
  state.updating = false;
  state.update_problem = installed.outcome.message();
  set_notice(state, short_text(installed.outcome.message()));
}

}  // namespace velmo::desktop
