// What only the desktop program does: opening the data folder, a terminal for the runtime,
// the setup in a terminal, finding, opening and getting Podman Desktop, looking for and
// installing a newer version, and opening an app's web pages. Programs are started by the
// shell (StartProgram) in a terminal window of their own and never waited for; the update
// look and install are jobs. Called on the loop's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "logic/desktop_state.h"
#include "logic/effects.h"

namespace velmo::desktop {

// What the page asks before it sends "desktop-get".
inline constexpr const char* kGetPodmanDesktopQuestion =
    "Install Podman Desktop? It is a download of about 150 MB. Flatpak installs it from Flathub in a window you "
    "can watch. This accepts the terms of Flathub and of Podman Desktop for you.";

inline constexpr const char* kFlathubRepository = "https://dl.flathub.org/repo/flathub.flatpakrepo";
inline constexpr const char* kPodmanDesktopFlatpak = "io.podman_desktop.PodmanDesktop";

// The program the shell's opener starts, as ProgramNotStarted names it.
inline constexpr const char* kAddressOpener = "xdg-open";

// $TERMINAL, else x-terminal-emulator when it is on PATH, else xterm.
std::string terminal_program(const DesktopWorld& world);

// "-T TITLE -e sh -c SCRIPT sh ARGS...": the script reads what it is given as "$1", ... so
// that no path is ever pasted into it, and ends in the user's shell so the window stays.
std::vector<std::string> terminal_arguments(const std::string& title, const std::string& script,
                                            const std::vector<std::string>& arguments);

// "podman", or "docker" when the runtime's name lower-cased is "docker".
std::string runtime_program_word(const std::string& runtime_name);

// The PATH of the runtime's terminal: this program's folder, the runtime program's folder,
// then the current PATH, joined with ":"; nothing (PATH left as it is) when an entry holds
// a ":".
std::optional<std::string> terminal_path(const DesktopWorld& world, const std::string& program_word);

// podman-desktop on PATH, then the user's and the system's Flatpak export.
std::optional<std::filesystem::path> find_podman_desktop(const DesktopWorld& world);

// The host name of an address: after "://", up to the first "/", "?" or "#", without a port.
std::string address_host(const std::string& address);

void open_data_folder(const DesktopState& state, Turn& turn);
void run_setup(DesktopState& state, Turn& turn);
void open_terminal(const DesktopState& state, Turn& turn);
void open_podman_desktop(DesktopState& state, Turn& turn);
void get_podman_desktop(const DesktopState& state, Turn& turn);
void open_first_steps(const DesktopState& state, Turn& turn, const std::string& id);
void open_lesson(const DesktopState& state, Turn& turn, const std::string& id);

// Whether Podman Desktop is installed, looked at anew.
void look_for_podman_desktop(DesktopState& state);

void look_for_update(DesktopState& state, Turn& turn);
// Installs the known newer version (one install at a time), or looks for one first.
void install_update(DesktopState& state, Turn& turn);
void apply_update_looked(DesktopState& state, const event::UpdateLooked& looked);
void apply_update_installed(DesktopState& state, const event::UpdateInstalled& installed);

}  // namespace velmo::desktop
