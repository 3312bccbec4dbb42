/*
 * Gives tests of the desktop logic a fake environment and a fixture that plays the shell. The
 * fixture feeds events to handle_event, which works on the fixture's own state, and returns each
 * Reaction for the test to inspect. No job is run here: helpers such as catalogue_read and
 * answer_read make up the answers, using the counters held in the state to number them. The free
 * functions turn effects into jobs, scripts or short words that compare well with an expected
 * list.
 */
#include "logic/testing/desktop_fixture.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "catalogue/builtin_recipes.h"
#include "catalogue/catalogue.h"

namespace velmo::desktop::testing {

DesktopWorld FakeDesktopWorld::world() {
  DesktopWorld world;
  // Each callback captures this, so a field changed later is seen at the next call. The returned
  // world must therefore not be used after this object is gone.
  world.variable = [this](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    // A variable set to an empty text reads the same as one that is not set.
    if (found == variables.end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
  // A path in either set is a file, so a test lists a runnable file in programs alone.
  world.is_file = [this](const std::filesystem::path& path) { return files.count(path) + programs.count(path) > 0; };
  world.is_program_file = [this](const std::filesystem::path& path) { return programs.count(path) > 0; };
  world.superuser = [this] { return superuser; };
  // Resetting own_program makes this lookup fail with the text in own_program_error.
  world.own_program = [this]() -> Result<std::filesystem::path> {
    if (own_program) return *own_program;
    return fail(own_program_error);
  };
  return world;
}

std::vector<Job> started_jobs(const std::vector<Effect>& effects) {
  std::vector<Job> jobs;
  for (const effect::StartJob& start : effects_of<effect::StartJob>(effects)) jobs.push_back(start.job);
  return jobs;
}

std::vector<std::string> page_scripts(const std::vector<Effect>& effects) {
  std::vector<std::string> scripts;
  for (const effect::RunScript& run : effects_of<effect::RunScript>(effects)) scripts.push_back(run.script);
  return scripts;
}

namespace {

std::string job_name(const Job& job) {
  // The branches are chosen per type at compile time. A job type with no branch still compiles and
  // shows up as "?" in the list a test compares.
  return std::visit(
      [](const auto& request) -> std::string {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, job::ReadStates>) return "ReadStates";
        if constexpr (std::is_same_v<T, job::Resume>) return "Resume";
        if constexpr (std::is_same_v<T, job::WatchUpdates>) return "WatchUpdates";
        if constexpr (std::is_same_v<T, job::LookForUpdate>) return "LookForUpdate";
        if constexpr (std::is_same_v<T, job::InstallUpdate>) return "InstallUpdate";
        // The verb's word and the app's id are joined by a colon, so a test sees which action was
        // asked of which app.
        if constexpr (std::is_same_v<T, job::AppAction>) return "AppAction " + std::string(verb_word(request.verb)) + ":" + request.id;
        if constexpr (std::is_same_v<T, job::Shelves>) return "Shelves";
        if constexpr (std::is_same_v<T, job::StopAll>) return "StopAll";
        if constexpr (std::is_same_v<T, job::ReadCatalogue>) return "ReadCatalogue";
        if constexpr (std::is_same_v<T, job::KeepRecipe>) return request.source ? "KeepRecipe from shelf" : "KeepRecipe";
        if constexpr (std::is_same_v<T, job::ForgetRecipe>) return "ForgetRecipe " + request.id;
        if constexpr (std::is_same_v<T, job::ReadSecrets>) return "ReadSecrets " + request.recipe.id;
        return "?";
      },
      job);
}

}  // namespace

std::vector<std::string> effect_names(const std::vector<Effect>& effects) {
  std::vector<std::string> names;
  for (const Effect& effect : effects) {
    names.push_back(std::visit(
        [](const auto& e) -> std::string {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, effect::StartJob>) return "job:" + job_name(e.job);
          // Only the part before the first bracket is kept: "render(1)" gives "script:render".
          // Without a bracket, find returns npos and substr keeps the whole script.
          if constexpr (std::is_same_v<T, effect::RunScript>) return "script:" + e.script.substr(0, e.script.find('('));
          if constexpr (std::is_same_v<T, effect::CreateTray>) return "tray";
          if constexpr (std::is_same_v<T, effect::ReplaceMenu>) return "new menu";
          if constexpr (std::is_same_v<T, effect::UpdateMenu>) return "menu";
          if constexpr (std::is_same_v<T, effect::SetTooltip>) return "tooltip";
          if constexpr (std::is_same_v<T, effect::OpenWindow>) return e.make ? "make window" : "raise window";
          if constexpr (std::is_same_v<T, effect::CloseWindow>) return "close window";
          if constexpr (std::is_same_v<T, effect::AskQuestion>) return "question";
          if constexpr (std::is_same_v<T, effect::StartProgram>) return "program:" + e.program;
          if constexpr (std::is_same_v<T, effect::OpenAddress>) return "open:" + e.address;
          return "?";
        },
        effect));
  }
  return names;
}

DesktopTest::DesktopTest() {
  // The variables go in before initial_state is called, because it is handed the world and could
  // read them at once.
  fake.variables["VELMO_HOME"] = home.string();
  fake.variables["HOME"] = "/home/user";
  fake.variables["PATH"] = "/usr/local/bin:/usr/bin";
  state = initial_state(fake.world());
}

// Plays three events in a fixed order: Init, the answer to the catalogue read, then TrayCreated.
// The effects are joined in that order into one Reaction, while control comes from the last event
// alone.
Reaction DesktopTest::start(bool show_window) {
  Reaction init = handle(event::Init{show_window, {}});
  Reaction tray = catalogue_read();
  Reaction started = handle(event::TrayCreated{Outcome::success()});
  init.effects.insert(init.effects.end(), tray.effects.begin(), tray.effects.end());
  init.effects.insert(init.effects.end(), started.effects.begin(), started.effects.end());
  init.control = started.control;
  return init;
}

Reaction DesktopTest::catalogue_read() {
  // Built afresh at each call from the fixture's fields, so recipes and warnings added since the
  // last answer are in the next one.
  Catalogue catalogue{builtin_recipes(), catalogue_warnings};
  catalogue.recipes.insert(catalogue.recipes.end(), added_recipes.begin(), added_recipes.end());
  // The count of reads started serves as the answer's number, which marks it as the answer to the
  // newest read.
  return handle(event::CatalogueRead{std::move(catalogue), state.catalogue_reads_started, shelves_listed});
}

void DesktopTest::add_recipe_file(const std::string& text, std::optional<std::string> source) {
  // The text is compared with the built-in recipes only, not with those added before. A text that
  // fails the check throws, and GoogleTest reports that as a failure of the running test.
  Result<CheckedRecipe> checked = check_against(text, builtin_recipes());
  if (!checked.ok()) throw std::runtime_error(checked.message());
  Recipe recipe = checked->recipe;
  // These two fields say where a recipe came from, which its text cannot tell, so they are filled
  // in after the check. The state sees the recipe only once catalogue_read is called.
  recipe.built_in = false;
  recipe.source = std::move(source);
  added_recipes.push_back(std::move(recipe));
}

Reaction DesktopTest::handle(const HostEvent& event) { return handle_event(state, event, now); }

Reaction DesktopTest::message(const std::string& text) {
  std::optional<Command> command = parse_command(text);
  if (!command) {
    // ADD_FAILURE marks the test as failed but does not leave it, so an empty Reaction is returned
    // and the lines that follow still run.
    ADD_FAILURE() << "no message: " << text;
    return {};
  }
  return handle(event::PageMessage{std::move(*command)});
}

StatesReading DesktopTest::reading_of(const std::map<std::string, AppState>& states, const std::string& runtime) {
  StatesReading reading{runtime, {}};
  // Walks the catalogue and not the given map, so a catalogue must have been read first. An id in
  // states that the catalogue does not hold is dropped without a word.
  for (const Recipe& recipe : state.catalogue.recipes) {
    auto found = states.find(recipe.id);
    const AppState app = found == states.end() ? state_of(AppState::Kind::NotInstalled) : found->second;
    reading.apps.push_back(AppReading{recipe.id, app, "http://127.0.0.1:" + std::to_string(recipe.port) + "/"});
  }
  return reading;
}

Reaction DesktopTest::read_states(const std::map<std::string, AppState>& states, const std::string& runtime) {
  return answer_read(reading_of(states, runtime));
}

Reaction DesktopTest::answer_read(Result<StatesReading> reading) {
  // Picks a number the handler has not shown yet. With 3 reads started and 2 the newest shown, it
  // is 3; with 3 started and 3 shown, it is 4, so a test can send a reading without starting a
  // read first.
  const std::uint64_t generation = std::max(state.reads_started, state.newest_read_shown + 1);
  return handle(event::StatesRead{std::move(reading), generation});
}

// Returns a reference into state, so a test can change a row in place; update_menu then has to be
// called for the menu to follow. An unknown id throws instead of following a null pointer.
AppRow& DesktopTest::row(const std::string& id) {
  AppRow* found = find_row(state, id);
  if (!found) throw std::runtime_error("no row " + id);
  return *found;
}

AppState state_of(AppState::Kind kind, std::string container_state) {
  return AppState{kind, std::move(container_state)};
}

std::string with_crlf(std::string text) {
  // Stepping by 2 passes over the pair just written; a smaller step could find the same line feed
  // again and never end. In "a\nb" the feed is at 1 and the search goes on at 3. A feed that
  // already follows a CR gets a second CR.
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\r\n");
  return text;
}

std::string recipe_text(const std::string& id, const std::string& name, int port, const std::string& secrets_block) {
  // The environment entry that uses TOKEN is written only along with a secrets block, so the two
  // come and go together. The block is put last, below the x-velmo keys, and has to bring its own
  // indentation.
  const bool has_secret = !secrets_block.empty();
  return "name: vantro-" + id + "\nservices:\n  " + id + ":\n    image: registry.example/" + id +
         ":1.0\n    container_name: vantro-" + id + "\n    ports:\n      - 127.0.0.1:${VANTRO_PORT}:8080\n" +
         (has_secret ? "    environment:\n      TOKEN: ${TOKEN}\n" : "") +
         "x-velmo:\n  format: 1\n  id: " + id + "\n  name: " + name +
         "\n  category: Test\n  summary: A test app.\n  port: " + std::to_string(port) +
         "\n  ready: /\n  open: /\n" + secrets_block;
}

}  // namespace velmo::desktop::testing
