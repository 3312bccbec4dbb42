// Test helpers for the desktop logic: a world of fixed variables and files, and a fixture
// that drives the handler with a clock of its own and answers its jobs as a test says. The
// handler touches no file, so nothing here needs a folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/handler.h"

namespace velmo::desktop::testing {

struct FakeDesktopWorld {
  std::map<std::string, std::string> variables;
  std::set<std::filesystem::path> files;     // existing files
  std::set<std::filesystem::path> programs;  // runnable files (also existing files)
  std::optional<std::filesystem::path> own_program = std::filesystem::path("/opt/velmo/velmo-app");
  std::string own_program_error = "No such file or directory";
  bool superuser = false;

  // A world that reads this object as it is when asked.
  DesktopWorld world();
};

// Effects of one kind, in order.
template <typename T>
std::vector<T> effects_of(const std::vector<Effect>& effects) {
  std::vector<T> found;
  for (const Effect& effect : effects) {
    if (const T* typed = std::get_if<T>(&effect)) found.push_back(*typed);
  }
  return found;
}

// The jobs the effects start, in order.
std::vector<Job> started_jobs(const std::vector<Effect>& effects);
// The scripts run in the page, in order.
std::vector<std::string> page_scripts(const std::vector<Effect>& effects);
// One short word per effect ("job:ReadStates", "script:render", "menu", "tooltip", ...), for
// checking an order at a glance.
std::vector<std::string> effect_names(const std::vector<Effect>& effects);

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest();

  // Runs Init, the answer of its catalogue read and TrayCreated (success): the program as it
  // is after its start.
  Reaction start(bool show_window = false);
  Reaction handle(const HostEvent& event);
  // The page's message as the window's bridge reads it; a text that is no message fails the test.
  Reaction message(const std::string& text);
  void advance(std::chrono::milliseconds duration) { now += duration; }

  // A state read that found the runtime with the given states (other apps not installed).
  Reaction read_states(const std::map<std::string, AppState>& states, const std::string& runtime = "Podman");
  // The reading of the given states, in catalogue order.
  StatesReading reading_of(const std::map<std::string, AppState>& states, const std::string& runtime = "Podman");
  // The answer of the newest read started, or of one newer than every answer so far.
  Reaction answer_read(Result<StatesReading> reading);
  AppRow& row(const std::string& id);

  // An added recipe in the data folder, which the next answer to a catalogue read lists.
  void add_recipe_file(const std::string& text, std::optional<std::string> source = std::nullopt);
  // The answer to the newest catalogue read: the built-in apps, then the added recipes.
  Reaction catalogue_read();

  // The data folder's picture: what a catalogue read finds there.
  std::vector<Recipe> added_recipes;
  std::vector<std::string> catalogue_warnings;
  std::size_t shelves_listed = 1;  // the own shelf when no list was written

  const std::filesystem::path home{"/home/user/velmo-data"};
  FakeDesktopWorld fake;
  DesktopState state;
  Instant now = Instant{} + std::chrono::hours(1);
};

AppState state_of(AppState::Kind kind, std::string container_state = {});

// The text with every line feed made CR LF.
std::string with_crlf(std::string text);

// A recipe text that passes every check: id, name and port as given.
std::string recipe_text(const std::string& id, const std::string& name, int port,
                        const std::string& secrets_block = "");

}  // namespace velmo::desktop::testing
