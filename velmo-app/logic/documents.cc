/*
 * Writes the desktop's state, a fetch of shelves, an app's secrets or a checked recipe as JSON
 * text. Each document function makes one JsonWriter, fills it front to back and hands it by
 * reference to the write_ helpers. Each of those appends exactly one value, so the caller must
 * already be in a list or have just written a key. A value that is absent mostly becomes null or
 * "" under its usual key; only the outcome document changes its keys, between success and failure.
 * No state is kept between calls.
 */
#include "logic/documents.h"

#include "base/json.h"
#include "base/text.h"
#include "catalogue/own_shelf.h"
#include "containers/app_update.h"
#include "logic/words.h"
#include "recipe/summary.h"
#include "site.h"

namespace velmo::desktop {

namespace {

const char* const kOwnTrust =
    "It comes from the Velmo's own shelf. The Velmo team tries every recipe before it is put there.";
const char* const kForeignTrust =
    "The Velmo team did not review it. Install it only if you trust who gave you the address: it runs a "
    "program on this computer.";
// "Named above" relies on outcome_document writing the recipe's summary, which has the image line,
// before this text.
const char* const kUnreviewedWarning =
    "Nobody has reviewed this recipe. It runs a program from the image named above: add it only if you "
    "trust who gave it to you.";

// The search resumes behind each inserted text, so a replacement that contains the searched words
// is not replaced again. from must not be empty: an empty text is found at every position and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// An id without a recipe in the catalogue stands for itself, so no entry is lost: "ollama" and
// "nobody" give "Ollama, nobody" when only the first is known.
std::string used_names(const DesktopState& state, const Recipe& recipe) {
  if (!recipe.starts_used) return "";
  std::vector<std::string> names;
  for (const std::string& id : recipe.uses) {
    const Recipe* used = find_recipe(state, id);
    names.push_back(used ? used->name : id);
  }
  return join(names, ", ");
}

// The version an update kept, or the last update's failure; null when the journal tells
// neither.
void write_kept(JsonWriter& json, const AppRow& row) {
  if (!row.kept) {
    json.null();
    return;
  }
  // Two things are called kept: the row's optional says there is something to tell, the flag
  // inside it whether a version was kept. A failed update can have the first without the second
  // and then carries its reason in failure.
  const KeptVersion& kept = *row.kept;
  json.begin_object();
  json.key("kept").boolean(kept.kept);
  json.key("version").text(kept.version);
  json.key("dataCopied").boolean(kept.data_copied);
  json.key("disk").text(kept.data_copied ? disk_size(kept.data_bytes) : "");
  json.key("failed").text_or_null(kept.failure);
  // Going back needs a state known to be installed, letting go does not: an idle row whose state
  // is not known can still drop its kept version.
  json.key("canGoBack").boolean(kept.kept && !row.busy() && is_installed(row.state));
  json.key("canLetGo").boolean(kept.kept && !row.busy());
  json.end_object();
}

// While a row is busy every "can" flag is false, but "installed", "open" and "passwords" still
// follow the row's last state.
void write_app(JsonWriter& json, const DesktopState& state, const Recipe& recipe, const AppRow& row, Instant now) {
  const bool busy = row.busy();
  const bool model_app = recipe.id == "ollama" || recipe.id == "open-webui";
  json.begin_object();
  json.key("id").text(recipe.id);
  json.key("name").text(recipe.name);
  json.key("category").text(recipe.category);
  json.key("summary").text(recipe.summary);
  json.key("status").text(row_status(row));
  json.key("tone").text(busy ? "busy" : state_tone(row.state));
  json.key("address").text(row.address);
  json.key("open").text(open_label(row.state));
  json.key("installed").boolean(is_installed(row.state));
  json.key("reviewed").boolean(recipe.built_in);
  json.key("own").boolean(from_own_shelf(recipe.source));
  json.key("from").text(from_host(recipe.source));
  json.key("uses").text(used_names(state, recipe));
  json.key("helpers").unsigned_number(recipe.helpers.size());
  json.key("canOpen").boolean(!busy);
  json.key("canStop").boolean(!busy && can_be_stopped(row.state));
  json.key("canRemove").boolean(!busy && can_be_removed(row.state));
  json.key("canForget").boolean(!busy && !recipe.built_in && state_is(row.state, AppState::Kind::NotInstalled));
  json.key("passwords").boolean(!recipe.built_in && is_installed(row.state) && !recipe_secrets(recipe).empty());
  json.key("lesson").text(recipe.lesson.value_or(""));
  // The id alone is not enough: an added recipe that calls itself "ollama" is not built in and
  // gets no model action.
  json.key("canModel").boolean(!busy && recipe.built_in && model_app);
  json.key("canBackup").boolean(!busy && is_installed(row.state));
  // A window opened while the action runs counts from when it began, not from its opening.
  if (busy) {
    // duration_cast drops the fraction, so 65.9 seconds count as 65. A start later than now gives
    // a negative count, which is written as 0 because the cast to unsigned would make it a huge
    // number.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - row.busy_since).count();
    json.key("busyFor").unsigned_number(seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0);
  } else {
    json.key("busyFor").null();
  }
  json.key("problem").text_or_null(row.problem);
  // write_kept supplies the value, null included, so nothing may be written between the two calls.
  json.key("previous");
  write_kept(json, row);
  json.end_object();
}

// The switch has no default, so a compiler can warn about a kind without a case; a value outside
// the enumeration falls through to "refused".
std::string entry_state_word(EntryState::Kind kind) {
  switch (kind) {
    case EntryState::Kind::New: return "new";
    case EntryState::Kind::SameText: return "added";
    case EntryState::Kind::OtherText: return "changed";
    case EntryState::Kind::Unusable: return "refused";
  }
  return "refused";
}

// Who vouches for a shelf's recipe: the Velmo team for its own shelf, a keeper whose
// signature holds for a signed one, nobody otherwise.
std::string entry_trust(const EntryResult& entry, const ShelfResult& shelf) {
  // The entry's own address decides first, so the signer's words are used only for entries outside
  // Velmo's shelf.
  if (from_own_shelf(entry.address)) return kOwnTrust;
  if (shelf.signer) {
    return "The keeper of the shelf \"" + shelf.name.value_or("") + "\" signed it (key " + shelf.signer->key_id +
           "). Install it only if you trust that keeper: it runs a program on this computer.";
  }
  return kForeignTrust;
}

void write_entry(JsonWriter& json, const EntryResult& entry, const ShelfResult& shelf) {
  const bool own = from_own_shelf(entry.address);
  const Recipe* recipe = entry.recipe ? &*entry.recipe : nullptr;
  // Writes only the value for the key written just before. Taking a pointer to the member lets
  // four keys share one rule: the text, or null when the entry has no recipe.
  auto recipe_text = [&](const std::string Recipe::*field) -> JsonWriter& {
    return recipe ? json.text(recipe->*field) : json.null();
  };
  json.begin_object();
  json.key("file").text(entry.file);
  json.key("address").text(entry.address);
  json.key("own").boolean(own);
  json.key("from").text(from_host(entry.address));
  json.key("trust").text(entry_trust(entry, shelf));
  json.key("id");
  recipe_text(&Recipe::id);
  json.key("name");
  recipe_text(&Recipe::name);
  json.key("category");
  recipe_text(&Recipe::category);
  json.key("summary");
  recipe_text(&Recipe::summary);
  json.key("helpers");
  if (recipe) {
    json.unsigned_number(recipe->helpers.size());
  } else {
    json.null();
  }
  json.key("shows");
  if (recipe) {
    json.text(recipe_summary(*recipe));
  } else {
    json.null();
  }
  json.key("state").text(entry_state_word(entry.state.kind));
  json.key("problem");
  if (entry.state.kind == EntryState::Kind::Unusable) {
    json.text(entry.state.message);
  } else {
    json.null();
  }
  json.end_object();
}

void write_shelf(JsonWriter& json, const ShelfResult& shelf) {
  json.begin_object();
  json.key("address").text(shelf.address);
  json.key("name").text_or_null(shelf.name);
  json.key("problem").text_or_null(shelf.problem);
  // The shelf is compared by its whole address, while its entries are each judged by
  // from_own_shelf.
  json.key("own").boolean(shelf.address == own_shelf_address());
  json.key("signer");
  if (shelf.signer) {
    json.begin_object();
    json.key("key").text(shelf.signer->key_id);
    json.key("list").unsigned_number(shelf.signer->sequence);
    json.key("expires").text(shelf.signer->expires);
    json.end_object();
  } else {
    json.null();
  }
  json.key("recipes").begin_list();
  for (const EntryResult& entry : shelf.entries) write_entry(json, entry, shelf);
  json.end_list();
  json.end_object();
}

}  // namespace

// The document is pasted in as it stands, so it must already be escaped JSON.
std::string page_call(std::string_view function, std::string_view document) {
  return std::string(function) + "(" + std::string(document) + ")";
}

// Two passes are needed because the search minds capitals. The inserted words bring their own full
// stop, which suits a notice that ends with the bare command.
std::string page_note(const std::string& notice, RuntimeOk runtime_ok) {
  if (runtime_ok != RuntimeOk::No) return notice;
  std::string note = replace_all(notice, "Run: velmo setup", "Press \"Set up Podman\".");
  return replace_all(std::move(note), "run: velmo setup", "press \"Set up Podman\".");
}

std::string from_host(const std::optional<std::string>& address) {
  if (!address) return "";
  std::string_view rest = *address;
  if (starts_with(rest, "https://")) {
    rest.remove_prefix(8);
  } else if (starts_with(rest, "http://")) {
    rest.remove_prefix(7);
  }
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

std::string render_document(const DesktopState& state, Instant now) {
  JsonWriter json;
  json.begin_object();
  json.key("version").text(std::string(site::version()));
  json.key("note").text(page_note(state.notice, state.runtime_ok));
  json.key("runtime").text(state.runtime_name);
  json.key("runtimeOk");
  // Unknown is told apart from No: it gives null here and leaves "setup" false, so setting up is
  // offered only once the runtime is known to be unusable.
  if (state.runtime_ok == RuntimeOk::Unknown) {
    json.null();
  } else {
    json.boolean(state.runtime_ok == RuntimeOk::Yes);
  }
  json.key("terminal").boolean(true);
  json.key("setup").boolean(state.runtime_ok == RuntimeOk::No);
  json.key("desktop").text(state.runtime_name != "Podman" ? "" : state.desktop_installed ? "open" : "install");
  json.key("apps").begin_list();
  // Row i belongs to recipe i, so both lists must keep the same order. Stopping at the shorter one
  // keeps the loop inside both when their lengths differ.
  for (std::size_t i = 0; i < state.rows.size() && i < state.catalogue.recipes.size(); ++i) {
    write_app(json, state, state.catalogue.recipes[i], state.rows[i], now);
  }
  json.end_list();
  json.key("shelves").unsigned_number(state.shelf_count);
  json.key("update");
  // An update problem is told only together with an update; without one it is not written.
  if (state.update) {
    json.begin_object();
    json.key("version").text(state.update->version);
    json.key("busy").boolean(state.updating);
    json.key("problem").text_or_null(state.update_problem);
    json.end_object();
  } else {
    json.null();
  }
  json.end_object();
  return json.str();
}

std::string shelves_document(const ShelvesResult& shelves, const std::optional<std::string>& problem) {
  JsonWriter json;
  json.begin_object();
  json.key("problem").text_or_null(problem);
  json.key("shelves").begin_list();
  for (const ShelfResult& shelf : shelves.shelves) write_shelf(json, shelf);
  json.end_list();
  json.end_object();
  return json.str();
}

std::string made_document(const std::string& name, const std::string& file, const std::vector<SecretItem>& items) {
  JsonWriter json;
  json.begin_object();
  json.key("name").text(name);
  json.key("file").text(file);
  json.key("items").begin_list();
  for (const SecretItem& item : items) {
    json.begin_object();
    json.key("key").text(item.key);
    json.key("value").text(item.value);
    json.end_object();
  }
  json.end_list();
  json.end_object();
  return json.str();
}

std::string outcome_document(OutcomeKind kind, const Result<CheckedRecipe>& checked) {
  JsonWriter json;
  json.begin_object();
  json.key("kind").text(kind == OutcomeKind::Preview ? "preview" : "add");
  json.key("ok").boolean(checked.ok());
  // The recipe may be read only when the check succeeded, so a failure has "error" and none of the
  // keys below.
  if (!checked.ok()) {
    json.key("error").text(checked.message());
  } else {
    json.key("name").text(checked->recipe.name);
    json.key("shows").text(recipe_summary(checked->recipe));
    json.key("warning").text(kUnreviewedWarning);
    json.key("replaces").boolean(checked->replaces);
  }
  json.end_object();
  return json.str();
}

}  // namespace velmo::desktop
