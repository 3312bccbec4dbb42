// sample-documents FILE: the page's documents as this build's own documents code writes them,
// one of each kind and every app in each state, in one JSON file. The page's tests build their
// documents on these, so that a document's shape changed on one side fails on the other.
#include <cstdio>
#include <fstream>
#include <string>

#include "catalogue/builtin_recipes.h"
#include "catalogue/catalogue.h"
#include "logic/documents.h"
#include "site.h"

namespace {

using namespace velmo;
using namespace velmo::desktop;

// An added app of the page's tests: not built in, no lesson, no secrets.
const char* const kAddedRecipe =
    "name: vantro-sample\nservices:\n  sample:\n    image: registry.example/sample:1.0\n"
    "    container_name: vantro-sample\n    ports:\n      - 127.0.0.1:${VANTRO_PORT}:8080\n"
    "x-velmo:\n  format: 1\n  id: sample\n  name: sample\n  category: Test\n  summary: A test app.\n"
    "  port: 35001\n  ready: /\n  open: /\n";

DesktopState sample_state() {
  DesktopState state;
  state.catalogue = Catalogue{builtin_recipes(), {}};
  Result<CheckedRecipe> added = check_against(kAddedRecipe, state.catalogue.recipes);
  if (added.ok()) state.catalogue.recipes.push_back(added->recipe);
  state.rows = rows_for(state.catalogue.recipes, {});
  state.runtime_ok = RuntimeOk::Yes;
  return state;
}

std::string render_in(DesktopState state, const AppState& app_state) {
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    const Recipe& recipe = state.catalogue.recipes[i];
    state.rows[i].state = app_state;
    if (app_state.kind == AppState::Kind::Ready) {
      state.rows[i].address = "http://127.0.0.1:" + std::to_string(recipe.port) + recipe.open_path;
    }
  }
  return render_document(state, Instant{});
}

// Every app with a version kept from its last update, whose data was copied.
std::string render_kept(DesktopState state) {
  for (AppRow& row : state.rows) {
    row.state = AppState{AppState::Kind::Ready, {}};
    row.kept = KeptVersion{true, "registry.example/sample:0.9", 3u << 20, true, std::nullopt};
  }
  return render_document(state, Instant{});
}

std::string shelves_sample() {
  Result<CheckedRecipe> checked = check_against(kAddedRecipe, builtin_recipes());
  EntryResult offered{"sample.yaml", "https://course.example/s/sample.yaml", kAddedRecipe, std::nullopt, {}};
  if (checked.ok()) offered.recipe = checked->recipe;
  EntryResult refused{"bad.yaml", "https://course.example/s/bad.yaml", "text", std::nullopt,
                      EntryState{EntryState::Kind::Unusable, "It is not a recipe."}};
  ShelfResult shelf{"https://course.example/s/shelf.yaml", "Course", std::nullopt, {offered, refused}};
  return shelves_document(ShelvesResult{{shelf}}, std::nullopt);
}

std::string samples() {
  const DesktopState state = sample_state();
  DesktopState updating = state;
  updating.update = AvailableUpdate{"0.3.0", 1, "", "velmo-0.3.0", "https://velmo.example/downloads/velmo-0.3.0"};
  // Against the built-in apps alone: a recipe that replaces none.
  Result<CheckedRecipe> checked = check_against(kAddedRecipe, builtin_recipes());
  return std::string("{\"version\":\"") + std::string(site::version()) + "\",\"render\":{" +
         "\"not installed\":" + render_in(state, AppState{AppState::Kind::NotInstalled, {}}) +
         ",\"stopped\":" + render_in(state, AppState{AppState::Kind::ContainerState, "exited"}) +
         ",\"running\":" + render_in(state, AppState{AppState::Kind::Ready, {}}) +
         ",\"kept\":" + render_kept(state) + "},\"update\":" +
         render_document(updating, Instant{}) + ",\"shelves\":" + shelves_sample() + ",\"made\":" +
         made_document("sample", "/home/user/.vantro/apps/sample/.env", {{"TOKEN", "value"}}) +
         ",\"preview\":" + outcome_document(OutcomeKind::Preview, checked) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: sample-documents FILE\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  const std::string text = samples();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "sample-documents: %s could not be written\n", argv[1]);
    return 1;
  }
  return 0;
}
