/*
 * Turns the page's requests into jobs, and the jobs' answers into page scripts, notices and
 * reloads; only the preview is answered at once. One kind of job keeps recipes from typed text, a
 * bundle or a shelf, and its answer is told apart by the source: with one, the shelves are sent
 * again, without one, the page gets an add outcome. A keep or forget that succeeds never edits the
 * list here but asks for a reload. Answers arrive in a later turn, so the window and the shelves
 * are checked again then.
 */
#include "logic/recipe_messages.h"

#include "base/sha256.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "logic/documents.h"
#include "logic/notice.h"
#include "logic/shared_steps.h"
#include "logic/words.h"

namespace velmo::desktop {

namespace {

void send_outcome(const DesktopState& state, Turn& turn, OutcomeKind kind, const Result<CheckedRecipe>& checked) {
  // The window may have closed while a job ran; the outcome is then dropped, though an added
  // recipe has still caused its reload.
  if (!state.window) return;
  turn.add(effect::RunScript{page_call("outcome", outcome_document(kind, checked))});
}

// The entry of a readable shelf with this address whose text was fetched.
struct FetchedEntry {
  const ShelfResult* shelf = nullptr;
  const EntryResult* entry = nullptr;
};

// The pointers reach into state.last_shelves and hold only until that is changed or replaced. The
// first entry with the address decides: if it has no text the search ends empty, even when a later
// shelf lists the same address.
FetchedEntry fetched_entry(const DesktopState& state, const std::string& address) {
  if (!state.last_shelves) return {};
  for (const ShelfResult& shelf : state.last_shelves->shelves) {
    if (!shelf.name) continue;
    for (const EntryResult& entry : shelf.entries) {
      if (entry.address == address) return entry.text ? FetchedEntry{&shelf, &entry} : FetchedEntry{};
    }
  }
  return {};
}

// The shelf now shows the kept text as on this computer, and another text of the id as changed.
void mark_kept(DesktopState& state, const std::string& id, const std::string& kept_text) {
  if (!state.last_shelves) return;
  const std::string kept = crlf_to_lf(kept_text);
  for (ShelfResult& shelf : state.last_shelves->shelves) {
    for (EntryResult& entry : shelf.entries) {
      // Several shelves may offer the same id, so the search goes on after a match. Entries
      // without a text or a recipe keep the state they had.
      if (!entry.text || !entry.recipe || entry.recipe->id != id) continue;
      // Line ends are evened out on both sides: "a\r\nb" on the shelf and "a\nb" kept count as the
      // same text.
      entry.state.kind = crlf_to_lf(*entry.text) == kept ? EntryState::Kind::SameText : EntryState::Kind::OtherText;
      entry.state.message.clear();
    }
  }
}

void shelf_recipe_kept(DesktopState& state, Turn& turn, const event::RecipeKept& answer) {
  if (!answer.kept.ok()) {
    hold_notice(state, short_text(answer.kept.message()));
    send_shelves(state, turn, answer.kept.message());
    return;
  }
  const Recipe& recipe = answer.kept->recipe;
  mark_kept(state, recipe.id, answer.text);
  hold_notice(state, recipe.name + " is in the list now.");  // outlives the reload's read
  // Only noted here: the app has no row until the reloaded catalogue arrives, and
  // apply_catalogue_read then opens it.
  if (answer.start) state.open_when_listed = recipe.id;
  reload(state, turn);
  // The reload is merely queued, but mark_kept has already changed the shelves in memory, so the
  // page can show the new state now.
  send_shelves(state, turn, std::nullopt);
}

}  // namespace

void preview_recipe(DesktopState& state, Turn& turn, const std::string& text) {
  send_outcome(state, turn, OutcomeKind::Preview, check_against(text, state.catalogue.recipes));
}

void add_recipe(DesktopState& state, Turn& turn, const std::string& text) {
  start_job(state, turn, job::KeepRecipe{text, std::nullopt, false});
}

void add_bundle_file(DesktopState& state, Turn& turn, const std::string& file) {
  // Loading images takes a while: the notice says what goes on until the outcome comes.
  set_notice(state, "Loading the bundle's images ...");
  start_job(state, turn, job::KeepRecipe{"", std::nullopt, false, {}, file});
}

void forget_app(DesktopState& state, Turn& turn, const std::string& id) {
  const Recipe* recipe = nullptr;
  const AppRow* row = nullptr;
  // Row i belongs to recipe i, because apply_catalogue_read builds the rows from the same list. A
  // busy row is passed over, so a request to forget an app in the middle of an action ends without
  // a notice.
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    if (state.rows[i].id == id && !state.rows[i].busy()) {
      row = &state.rows[i];
      recipe = &state.catalogue.recipes[i];
      break;
    }
  }
  if (!row) return;
  if (recipe->built_in || !state_is(row->state, AppState::Kind::NotInstalled)) {
    set_notice(state, recipe->name + " is still installed or built in, and stays in the list.");
    return;
  }
  // The name travels with the job, since the notice at the end speaks of an app the catalogue may
  // no longer hold.
  start_job(state, turn, job::ForgetRecipe{id, recipe->name});
}

void show_passwords(DesktopState& state, Turn& turn, const std::string& id) {
  for (const Recipe& candidate : state.catalogue.recipes) {
    // A built-in app's id is treated like an unknown one: nothing is started and nothing is sent.
    if (candidate.id == id && !candidate.built_in) {
      if (state.window) start_job(state, turn, job::ReadSecrets{candidate});
      return;
    }
  }
}

void take_from_shelf(DesktopState& state, Turn& turn, const std::string& address, bool start) {
  const FetchedEntry fetched = fetched_entry(state, address);
  if (!fetched.entry) return;
  const EntryResult& entry = *fetched.entry;
  // A signed shelf's entry was checked against its digest when the shelf was fetched.
  std::string signed_line;
  // The digest is taken from the very text handed to the job below, so the line and the kept text
  // belong together. Without a signer the line stays empty.
  if (fetched.shelf->signer) {
    signed_line = signed_source_line(SignedRecipe{fetched.shelf->address, fetched.shelf->name.value_or(""),
                                                  fetched.shelf->signer->key_id, sha256_hex(*entry.text)});
  }
  start_job(state, turn, job::KeepRecipe{*entry.text, entry.address, start, signed_line});
}

void apply_recipe_kept(DesktopState& state, Turn& turn, const event::RecipeKept& kept) {
  if (kept.source) {
    shelf_recipe_kept(state, turn, kept);
    return;
  }
  if (kept.kept.ok()) reload(state, turn);
  send_outcome(state, turn, OutcomeKind::Add, kept.kept);
}

void apply_recipe_forgotten(DesktopState& state, Turn& turn, const event::RecipeForgotten& forgotten) {
  if (!forgotten.outcome.ok()) {
    set_notice(state, short_text(forgotten.outcome.message()));
    return;
  }
  // Held: the reload's state read would otherwise replace it at once.
  hold_notice(state, forgotten.name + " is out of the list.");
  reload(state, turn);
}

void apply_secrets_read(DesktopState& state, Turn& turn, const event::SecretsRead& secrets) {
  // Without a data folder there is no settings file to name.
  if (!secrets.file.ok() || !state.window) return;
  turn.add(effect::RunScript{page_call("made", made_document(secrets.name, *secrets.file, secrets.items))});
}

}  // namespace velmo::desktop
