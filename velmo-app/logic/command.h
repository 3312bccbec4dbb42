// What the page and the tray menu ask for, as typed commands. The page's texts are read once,
// where they enter the program (the window's bridge), by parse_command: a fixed word, or
// "{verb}:{argument}" split at the first ":" (the argument may hold further ":" and line
// breaks). The menu is built of commands and needs no reading. Every later layer takes the
// typed command. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmo::desktop {

// The actions on one app, each a job of its own.
// Rollback goes back to the version an update kept; LetGo deletes that version.
enum class AppVerb { Open, Stop, Remove, Model, Backup, Rollback, LetGo };

// "open", "stop", "remove", "model", "backup", "rollback", "rollback-forget": the words of the messages and of the console
// commands the actions run.
std::string_view verb_word(AppVerb verb);

namespace command {

struct Ready {  // "ready": the page is there and asks for its state
  bool operator==(const Ready&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
struct OpenWindow {  // "window"
  bool operator==(const OpenWindow&) const = default;
};
struct Refresh {
  bool operator==(const Refresh&) const = default;
};
struct OpenDataFolder {  // "data"
  bool operator==(const OpenDataFolder&) const = default;
};
struct RunSetup {  // "setup"
  bool operator==(const RunSetup&) const = default;
};
struct OpenPodmanDesktop {  // "desktop"
  bool operator==(const OpenPodmanDesktop&) const = default;
};
struct GetPodmanDesktop {  // "desktop-get"
  bool operator==(const GetPodmanDesktop&) const = default;
};
struct OpenTerminal {  // "terminal"
  bool operator==(const OpenTerminal&) const = default;
};
struct Update {  // "update": install the known version, or look for one
  bool operator==(const Update&) const = default;
};
struct LookForUpdate {  // "update-look"
  bool operator==(const LookForUpdate&) const = default;
};
struct FetchShelves {  // "shelves"
  bool operator==(const FetchShelves&) const = default;
};
// "open:{id}", "stop:{id}", "remove:{id}", "model:{id}", "backup:{id}", "rollback:{id}",
// "rollback-forget:{id}"
struct AppAction {
  AppVerb verb = AppVerb::Open;
  std::string id;
  bool operator==(const AppAction&) const = default;
};
struct OpenLesson {  // "lesson:{id}"
  std::string id;
  bool operator==(const OpenLesson&) const = default;
};
struct OpenFirstSteps {  // "first:{id}"
  std::string id;
  bool operator==(const OpenFirstSteps&) const = default;
};
struct PreviewRecipe {  // "preview:{text}"
  std::string text;
  bool operator==(const PreviewRecipe&) const = default;
};
struct AddRecipe {  // "add:{text}"
  std::string text;
  bool operator==(const AddRecipe&) const = default;
};
// "add-bundle:{path}": the window's host sends it for a bundle given to its file chooser, so
// the page never reads the large file.
struct AddBundle {
  std::string file;
  bool operator==(const AddBundle&) const = default;
};
struct ForgetApp {  // "forget:{id}"
  std::string id;
  bool operator==(const ForgetApp&) const = default;
};
struct ShowPasswords {  // "passwords:{id}"
  std::string id;
  bool operator==(const ShowPasswords&) const = default;
};
struct AddShelf {  // "shelf-add:{address}"
  std::string address;
  bool operator==(const AddShelf&) const = default;
};
struct ForgetShelf {  // "shelf-forget:{address}"
  std::string address;
  bool operator==(const ForgetShelf&) const = default;
};
struct TakeFromShelf {  // "shelf-take:{address}", or with start "shelf-install:{address}"
  std::string address;
  bool start = false;
  bool operator==(const TakeFromShelf&) const = default;
};

}  // namespace command

using Command =
    std::variant<command::Ready, command::Quit, command::OpenWindow, command::Refresh, command::OpenDataFolder,
                 command::RunSetup, command::OpenPodmanDesktop, command::GetPodmanDesktop, command::OpenTerminal,
                 command::Update, command::LookForUpdate, command::FetchShelves, command::AppAction,
                 command::OpenLesson, command::OpenFirstSteps, command::PreviewRecipe, command::AddRecipe,
                 command::ForgetApp, command::ShowPasswords, command::AddShelf, command::ForgetShelf,
                 command::TakeFromShelf, command::AddBundle>;

// The command of a message; none for a text that is no message (fixed words and verbs are
// compared exactly and case-sensitively).
std::optional<Command> parse_command(std::string_view text);

// The message that parse_command reads as this command.
std::string command_text(const Command& command);

}  // namespace velmo::desktop
