#include "logic/recipe_messages.h"

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/recipe_store.h"
#include "logic/documents.h"
#include "logic/notice.h"
#include "logic/shared_steps.h"
#include "logic/words.h"
#include "platform/files.h"
#include "recipe/settings.h"

namespace velmo::desktop {

namespace {

const char* const kNoHome = "No home directory was found.";

void send_outcome(const DesktopState& state, Turn& turn, OutcomeKind kind, const Result<CheckedRecipe>& checked) {
  if (!state.window) return;
  turn.add(effect::RunScript{page_call("outcome", outcome_document(kind, checked))});
}

// The entry of a readable shelf with this address whose text was fetched.
const EntryResult* fetched_entry(const DesktopState& state, const std::string& address) {
  if (!state.last_shelves) return nullptr;
  for (const ShelfResult& shelf : state.last_shelves->shelves) {
    if (!shelf.name) continue;
    for (const EntryResult& entry : shelf.entries) {
      if (entry.address == address) return entry.text ? &entry : nullptr;
    }
  }
  return nullptr;
}

Result<CheckedRecipe> keep_from_shelf(const DesktopState& state, const EntryResult& entry) {
  const std::optional<std::filesystem::path> folder = data_folder(state.world);
  if (!folder) return fail(kNoHome);
  Result<CheckedRecipe> kept = keep_recipe(*folder, *entry.text);
  // A source that cannot be recorded leaves the recipe without one, as in "velmo add".
  if (kept.ok()) (void)record_source(*folder, kept->recipe.id, entry.address, *entry.text);
  return kept;
}

// The shelf now shows the kept text as on this computer, and another text of the id as changed.
void mark_kept(DesktopState& state, const std::string& id, const std::string& kept_text) {
  const std::string kept = crlf_to_lf(kept_text);
  for (ShelfResult& shelf : state.last_shelves->shelves) {
    for (EntryResult& entry : shelf.entries) {
      if (!entry.text || !entry.recipe || entry.recipe->id != id) continue;
      entry.state.kind = crlf_to_lf(*entry.text) == kept ? EntryState::Kind::SameText : EntryState::Kind::OtherText;
      entry.state.message.clear();
    }
  }
}

}  // namespace

void preview_recipe(DesktopState& state, Turn& turn, const std::string& text) {
  send_outcome(state, turn, OutcomeKind::Preview, check_against(text, state.catalogue.recipes));
}

void add_recipe(DesktopState& state, Turn& turn, const std::string& text) {
  const std::optional<std::filesystem::path> folder = data_folder(state.world);
  const Result<CheckedRecipe> kept = folder ? keep_recipe(*folder, text) : Result<CheckedRecipe>(fail(kNoHome));
  if (kept.ok()) reload(state, turn);
  send_outcome(state, turn, OutcomeKind::Add, kept);
}

void forget_app(DesktopState& state, Turn& turn, const std::string& id) {
  const Recipe* recipe = nullptr;
  const AppRow* row = nullptr;
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    if (state.rows[i].id == id && !state.rows[i].busy()) {
      row = &state.rows[i];
      recipe = &state.catalogue.recipes[i];
      break;
    }
  }
  if (!row) return;
  const std::string name = recipe->name;
  if (recipe->built_in || !state_is(row->state, AppState::Kind::NotInstalled)) {
    set_notice(state, name + " is still installed or built in, and stays in the list.");
    return;
  }
  const std::optional<std::filesystem::path> folder = data_folder(state.world);
  if (!folder) {
    set_notice(state, kNoHome);
    return;
  }
  if (Outcome deleted = delete_recipe_file(*folder, id); !deleted) {
    set_notice(state, short_text("The recipe of " + name + " could not be taken out: " + deleted.message()));
    return;
  }
  drop_source(*folder, id);
  // Held: the reload's state read would otherwise replace it at once.
  hold_notice(state, name + " is out of the list.");
  reload(state, turn);
}

void show_passwords(DesktopState& state, Turn& turn, const std::string& id) {
  const Recipe* recipe = nullptr;
  for (const Recipe& candidate : state.catalogue.recipes) {
    if (candidate.id == id && !candidate.built_in) {
      recipe = &candidate;
      break;
    }
  }
  const std::optional<std::filesystem::path> folder = data_folder(state.world);
  if (!recipe || !folder || !state.window) return;
  const std::filesystem::path file = settings_path(*folder, id);
  Result<std::string> read = read_file(file);
  const std::string text = read.ok() ? *read : std::string();
  std::vector<SecretItem> items;
  for (const SecretSpec& secret : recipe_secrets(*recipe)) {
    if (std::optional<std::string> value = settings_value(text, secret.name)) items.push_back({secret.name, *value});
  }
  turn.add(effect::RunScript{page_call("made", made_document(recipe->name, file.string(), items))});
}

void take_from_shelf(DesktopState& state, Turn& turn, const std::string& address, bool start) {
  const EntryResult* entry = fetched_entry(state, address);
  if (!entry) return;
  const std::string text = *entry->text;
  Result<CheckedRecipe> kept = keep_from_shelf(state, *entry);
  if (!kept.ok()) {
    hold_notice(state, short_text(kept.message()));
    send_shelves(state, turn, kept.message());
    return;
  }
  const std::string id = kept->recipe.id;
  mark_kept(state, id, text);
  hold_notice(state, kept->recipe.name + " is in the list now.");  // outlives the reload's read
  reload(state, turn);
  if (start) {
    if (AppRow* row = find_row(state, id); row && !row->busy()) start_action(state, turn, *row, AppVerb::Open);
  }
  send_shelves(state, turn, std::nullopt);
}

}  // namespace velmo::desktop
