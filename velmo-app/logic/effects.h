// What the handler asks the shell to do, in order. The shell carries each effect out as it
// stands and reports back only through events (TrayCreated, WindowFailed, PageProcessEnded,
// ProgramNotStarted, QuestionAnswered, CloseRequested); it decides nothing itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "logic/host_event.h"
#include "logic/job_request.h"
#include "logic/mark.h"
#include "logic/menu.h"

namespace velmo::desktop {

using Instant = std::chrono::steady_clock::time_point;

namespace effect {

// Run the job on a worker, with a sender; a job no worker can take is answered with
// JobNotStarted carrying the id.
struct StartJob {
  JobId id = 0;
  Job job;
};
// Run the script in the page of the open window.
struct RunScript {
  std::string script;
};
// Make the tray icon with this image, tooltip and menu; answer with TrayCreated.
struct CreateTray {
  Image icon;
  std::string tooltip;
  MenuModel menu;
};
// Put a menu of a new shape on the tray icon.
struct ReplaceMenu {
  MenuModel menu;
};
// New texts and switched-on flags for the menu on the tray icon (same shape).
struct UpdateMenu {
  MenuModel menu;
};
struct SetTooltip {
  std::string text;
};
// make: a new window with the page, titled "Velmo {version}", tagged with window_id;
// otherwise the open window with that id is restored if minimised, raised and focused.
struct OpenWindow {
  std::uint64_t window_id = 0;
  bool make = true;
};
// Destroy the window and its web view.
struct CloseWindow {
  std::uint64_t window_id = 0;
};
// A modal Yes/No question (No the default, warning icon, kept above); answer with
// QuestionAnswered.
struct AskQuestion {
  Question question = Question::Quit;
  std::string text;
  std::string caption;
};
// Start a program without waiting for it, every standard stream on the null device. path,
// when given, replaces PATH in its environment. A failed start is answered with
// ProgramNotStarted carrying failure_prefix.
struct StartProgram {
  std::string program;
  std::vector<std::string> arguments;
  std::optional<std::string> path;
  std::string failure_prefix;
};
// Give the address (or a folder's path) to the system's opener. With a failure prefix a
// failed opening is answered with ProgramNotStarted carrying it; without one it is ignored.
struct OpenAddress {
  std::string address;
  std::optional<std::string> failure_prefix;
};

}  // namespace effect

using Effect = std::variant<effect::StartJob, effect::RunScript, effect::CreateTray, effect::ReplaceMenu,
                            effect::UpdateMenu, effect::SetTooltip, effect::OpenWindow, effect::CloseWindow,
                            effect::AskQuestion, effect::StartProgram, effect::OpenAddress>;

// What the loop does after the event: sleep until the next one, sleep until an instant (then
// post Tick to itself), or end the program.
struct Control {
  enum class Kind { Wait, WaitUntil, End };
  Kind kind = Kind::Wait;
  Instant until{};
};

// One event's handling: the moment it is handled, and the effects it gathers.
struct Turn {
  Instant now{};
  std::vector<Effect> effects;

  template <typename T>
  void add(T effect) {
    effects.emplace_back(std::move(effect));
  }
};

struct Reaction {
  std::vector<Effect> effects;
  Control control;
};

}  // namespace velmo::desktop
