// The desktop program's handler over one fixed state (the built-in apps, a window open, a
// state read done, n8n busy starting, one shelf fetched, no data folder): the bytes before
// the first NUL are a page message, read as the window's bridge reads it (parse_command), the
// bytes after it the output of n8n's action job, fed through the line forwarder. Every script for the page must be one of its four calls with
// a document that cannot end the page's script element, and the rows must follow the
// catalogue.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "catalogue/builtin_recipes.h"
#include "fuzz_check.h"
#include "logic/command.h"
#include "logic/handler.h"
#include "logic/line_forwarder.h"

namespace {

using namespace velmo::desktop;
using velmo::fuzz::require;

const Instant kNow = Instant{} + std::chrono::hours(1);

DesktopState fixed_state() {
  DesktopWorld world;
  world.variable = [](const std::string& name) -> std::optional<std::string> {
    if (name == "PATH") return "/usr/bin:/bin";
    return std::nullopt;
  };
  world.is_file = [](const std::filesystem::path&) { return false; };
  world.is_program_file = [](const std::filesystem::path&) { return false; };
  world.own_program = []() -> velmo::Result<std::filesystem::path> { return std::filesystem::path("/opt/velmo/app"); };
  DesktopState state = initial_state(world);
  (void)handle_event(state, event::Init{true, {}}, kNow);
  (void)handle_event(state, event::TrayCreated{velmo::Outcome::success()}, kNow);
  (void)handle_event(state, event::Resumed{velmo::Outcome::success()}, kNow);
  StatesReading reading{"Podman", {}};
  for (const velmo::Recipe& recipe : state.catalogue.recipes) {
    reading.apps.push_back(AppReading{recipe.id, velmo::AppState{velmo::AppState::Kind::ContainerState, "exited"},
                                      "http://127.0.0.1:" + std::to_string(recipe.port) + "/"});
  }
  (void)handle_event(state, event::StatesRead{reading}, kNow);
  velmo::EntryResult entry{"gitea.yaml", "https://course.example/s/gitea.yaml", velmo::builtin_recipe_texts()[1],
                           velmo::builtin_recipes()[1], velmo::EntryState{velmo::EntryState::Kind::SameText, {}}};
  state.last_shelves = velmo::ShelvesResult{
      {velmo::ShelfResult{"https://course.example/s/shelf.yaml", "Course", std::nullopt, {entry}}}};
  (void)handle_event(state, event::PageMessage{*parse_command("open:n8n")}, kNow);
  return state;
}

void check(const DesktopState& state, const Reaction& reaction) {
  for (const Effect& effect : reaction.effects) {
    const auto* run = std::get_if<effect::RunScript>(&effect);
    if (!run) continue;
    const std::string& script = run->script;
    const bool known = script.starts_with("render({") || script.starts_with("shelves({") ||
                       script.starts_with("made({") || script.starts_with("outcome({");
    require(known && script.ends_with("})"), "a script is one of the page's four calls with an object");
    require(script.find('<') == std::string::npos, "no document can end the page's script element");
    require(velmo::is_valid_utf8(script), "a document is UTF-8");
    for (const char c : script) require(static_cast<unsigned char>(c) >= 0x20, "a document is one line");
  }
  require(state.rows.size() == state.catalogue.recipes.size(), "one row per app");
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    require(state.rows[i].id == state.catalogue.recipes[i].id, "rows in catalogue order");
  }
  if (reaction.control.kind == Control::Kind::WaitUntil) {
    require(reaction.control.until >= kNow + std::chrono::seconds(3), "no read within 3 s");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const DesktopState kFixed = fixed_state();
  DesktopState state = kFixed;
  const std::string_view input = velmo::fuzz::as_text(data, size);
  const std::size_t split = input.find('\0');
  if (const std::optional<Command> command = parse_command(input.substr(0, split))) {
    check(state, handle_event(state, event::PageMessage{*command}, kNow));
  }

  if (split == std::string_view::npos) return 0;
  LineForwarder forwarder("n8n", [&state](HostEvent event) {
    check(state, handle_event(state, event, kNow));
    return true;
  });
  forwarder.write(input.substr(split + 1));
  return 0;
}
