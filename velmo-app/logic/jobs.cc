/*
 * Does the work of one job away from the state and posts what came of it as host events. run_job
 * finds the data folder, builds a context with the catalogue the job carries, and picks the
 * function for the job's type; most of these return one event, while watch_updates posts its own
 * for as long as it runs. failed_answer gives the same kind of event for a job that could not be
 * done, so the receiver handles both alike. Reads carry a generation number from request to
 * answer, by which late answers can be told from new ones.
 */
#include "logic/jobs.h"

#include <chrono>
#include <system_error>
#include <type_traits>

#include "catalogue/builtin_recipes.h"
#include "catalogue/catalogue.h"
#include "catalogue/recipe_store.h"
#include "platform/files.h"
#include "commands/recipe_operations.h"
#include "commands/worded_operations.h"
#include "containers/app_state.h"
#include "containers/app_update.h"
#include "containers/runtime.h"
#include "containers/start_app.h"
#include "logic/line_forwarder.h"
#include "recipe/settings.h"
#include "web/shelves.h"
#include "site.h"

namespace velmo::desktop {

namespace {

// The context needs a sink whatever the job is, but only app actions have a row to show progress
// in. The output of the others ends here.
class DiscardingSink final : public ProgressSink {
 public:
  void write(std::string_view) override {}
};

std::string app_address(const CoreContext& context, const Recipe& recipe) {
  return "http://127.0.0.1:" + std::to_string(app_port(context.data_folder, recipe)) + recipe.open_path;
}

// Names the jobs that can go on without a folder. A new job type counts as needing one until it is
// added here.
bool needs_data_folder(const Job& job) {
  return !std::holds_alternative<job::LookForUpdate>(job) && !std::holds_alternative<job::WatchUpdates>(job) &&
         !std::holds_alternative<job::ReadCatalogue>(job);
}

// An empty path is how a context says that there is no data folder, and is answered with 0 without
// reading anything.
std::size_t shelf_count(const std::filesystem::path& data_folder) {
  return data_folder.empty() ? 0 : read_shelves(data_folder).size();
}

// An added recipe whose text a shelf offers gets that shelf entry as its source, unless it
// has a valid one already. True when a record was written.
bool record_source_if_same(const std::filesystem::path& folder, const EntryResult& entry) {
  // The caller has checked that the entry has both a recipe and a text; they are used here without
  // another look.
  const std::string& id = entry.recipe->id;
  Result<std::string> added = read_file(recipes_folder(folder) / (id + ".yaml"));
  if (!added.ok()) return false;
  // The id alone proves nothing, as a shelf may offer another recipe under the same one. Only an
  // equal digest ties the entry to the added file.
  if (recipe_digest(*added) != recipe_digest(*entry.text)) return false;
  // A source that is still valid for this text stays. When two shelves offer the same recipe, the
  // first one in the result is therefore recorded and the second changes nothing.
  if (recipe_source(folder, id, *added)) return false;
  return record_source(folder, id, entry.address, *added).ok();
}

// Goes through all entries even after a hit, since each may belong to another recipe. True tells
// the receiver that its catalogue is out of date.
bool record_shelf_sources(const std::filesystem::path& folder, const ShelvesResult& result) {
  bool written = false;
  for (const ShelfResult& shelf : result.shelves) {
    for (const EntryResult& entry : shelf.entries) {
      // An entry that could not be fetched or checked lacks its recipe or its text and is passed
      // over.
      if (entry.recipe && entry.text && record_source_if_same(folder, entry)) written = true;
    }
  }
  return written;
}

Catalogue job_catalogue(const Job& job) {
  return std::visit(
      [](const auto& request) -> Catalogue {
        // Asks at compile time whether the job type has a member called catalogue. A new job that
        // needs recipes only has to carry that member; one without it works with an empty
        // catalogue.
        if constexpr (requires { request.catalogue; }) {
          return request.catalogue;
        } else {
          return Catalogue{};
        }
      },
      job);
}

}  // namespace

Catalogue read_catalogue(const std::optional<std::filesystem::path>& data_folder) {
  // Never load_catalogue of an empty path: that would read "recipes" of the working folder.
  if (!data_folder) return Catalogue{builtin_recipes(), {}};
  return load_catalogue(*data_folder);
}

// Turns a message into the event the job itself would have posted, so that a busy row or a waiting
// page gets its answer. The chain has no common ending, so a new job type needs a branch of its
// own here.
HostEvent failed_answer(const Job& job, const std::string& message) {
  const Failure failure = fail(message);
  return std::visit(
      [&](const auto& request) -> HostEvent {
        using T = std::decay_t<decltype(request)>;
        // The request's generation goes along, or the failure could not be matched to the read it
        // answers.
        if constexpr (std::is_same_v<T, job::ReadStates>) return event::StatesRead{failure, request.generation};
        if constexpr (std::is_same_v<T, job::Resume>) return event::Resumed{failure};
        if constexpr (std::is_same_v<T, job::AppAction>) return event::ActionDone{request.id, failure};
        if constexpr (std::is_same_v<T, job::Shelves>) return event::ShelvesFetched{message, {}};
        if constexpr (std::is_same_v<T, job::InstallUpdate>) return event::UpdateInstalled{failure};
        if constexpr (std::is_same_v<T, job::StopAll>) return event::QuitDone{failure};
        // The last flag says whether the user asked for the look, which is the one difference
        // between these two answers.
        if constexpr (std::is_same_v<T, job::LookForUpdate>) return event::UpdateLooked{failure, true};
        if constexpr (std::is_same_v<T, job::WatchUpdates>) return event::UpdateLooked{failure, false};
        // This event has no place for a failure. The built-in recipes and a count of 0 shelves
        // stand in for what could not be read.
        if constexpr (std::is_same_v<T, job::ReadCatalogue>) {
          return event::CatalogueRead{read_catalogue(std::nullopt), request.generation, 0};
        }
        if constexpr (std::is_same_v<T, job::KeepRecipe>) {
          return event::RecipeKept{failure, request.text, request.source, request.start};
        }
        if constexpr (std::is_same_v<T, job::ForgetRecipe>) return event::RecipeForgotten{request.id, request.name, failure};
        if constexpr (std::is_same_v<T, job::ReadSecrets>) return event::SecretsRead{request.recipe.name, failure, {}};
      },
      job);
}

// Asks the runtime for the state of every recipe in the context's catalogue. The generation is
// left at 0 here, and run_job puts in the request's before posting.
event::StatesRead read_states(const CoreContext& context) {
  // Counted before the runtime is looked for, so that the number of shelves is right even if no
  // runtime answers.
  const std::size_t shelves = shelf_count(context.data_folder);
  Result<Runtime> runtime = detect_runtime(*context.runner, context.system);
  if (!runtime.ok()) return event::StatesRead{runtime.failure(), 0, shelves};
  StatesReading reading{runtime->display_name, {}};
  const std::vector<Recipe>& recipes = context.catalogue.recipes;
  const std::vector<AppState> states = app_states(context, recipes, runtime->containers);
  // States and recipes are paired by position: states[index] belongs to recipes[index], so the
  // list handed to app_states must be the one walked here.
  for (std::size_t index = 0; index < recipes.size(); ++index) {
    reading.apps.push_back(AppReading{recipes[index].id, states[index], app_address(context, recipes[index]),
                                      read_kept_version(context.data_folder, recipes[index])});
  }
  return event::StatesRead{std::move(reading), 0, shelves};
}

event::Resumed resume_apps(CoreContext& context) { return event::Resumed{resume_apps_and_say(context)}; }

// Runs one verb for one app. Every way out gives an ActionDone with the id, because the row stays
// busy until one arrives.
event::ActionDone run_action(CoreContext& context, const std::string& id, AppVerb verb) {
  // Comes before the lookup, as fetching the model needs no recipe.
  if (verb == AppVerb::Model) return event::ActionDone{id, fetch_model_and_say(context, std::nullopt)};
  Result<Recipe> recipe = find_app(context.catalogue.recipes, id);
  // The app may have left the catalogue the job carries; that is answered like any other failed
  // action.
  if (!recipe) return event::ActionDone{id, recipe.failure()};
  switch (verb) {
    case AppVerb::Open: return event::ActionDone{id, open_app(context, context.catalogue, *recipe)};
    case AppVerb::Stop: return event::ActionDone{id, stop_app_and_say(context, *recipe)};
    case AppVerb::Remove: return event::ActionDone{id, remove_app_and_say(context, *recipe)};
    case AppVerb::Backup: return event::ActionDone{id, backup_app_and_say(context, *recipe, std::nullopt)};
    case AppVerb::Rollback: {
      // The port that rollback_app returns is not passed on: the event only knows success or
      // failure, and the next state read works out the address.
      Result<std::uint16_t> back = rollback_app(context, *recipe);
      return event::ActionDone{id, back.ok() ? Outcome::success() : Outcome(back.failure())};
    }
    case AppVerb::LetGo: return event::ActionDone{id, let_go_previous_and_say(context, *recipe)};
    // Model has returned above. The switch has no default, so a new verb without a case would do
    // nothing and still be answered with success.
    case AppVerb::Model: break;
  }
  return event::ActionDone{id, Outcome::success()};
}

// Makes the change first and then fetches whatever shelves are recorded. Operations other than Add
// and Forget only fetch.
event::ShelvesFetched fetch_all_shelves(CoreContext& context, ShelfOperation operation, const std::string& address) {
  // A failed change does not end the job. The text travels next to the fetched shelves, so the
  // page can show the problem and the list together.
  std::optional<std::string> failure;
  if (operation == ShelfOperation::Add) {
    if (Result<AddedShelf> added = add_shelf(context, address); !added.ok()) failure = added.message();
  } else if (operation == ShelfOperation::Forget) {
    if (Outcome forgotten = forget_shelf(context.data_folder, address); !forgotten.ok()) failure = forgotten.message();
  }
  // The list is read after the change, so a shelf just added is fetched and one just taken out is
  // not.
  ShelvesResult result = fetch_shelves(context, read_shelves(context.data_folder));
  const bool recorded = record_shelf_sources(context.data_folder, result);
  return event::ShelvesFetched{failure, std::move(result), shelf_count(context.data_folder), recorded};
}

event::CatalogueRead read_catalogue_job(const std::optional<std::filesystem::path>& data_folder,
                                        std::uint64_t generation) {
  return event::CatalogueRead{read_catalogue(data_folder), generation, data_folder ? shelf_count(*data_folder) : 0};
}

event::RecipeKept keep_recipe_job(const std::filesystem::path& data_folder, const job::KeepRecipe& request) {
  // The request only has the recipe's text; its id is known once keep_recipe has checked it, which
  // is why the source can only be recorded afterwards.
  Result<CheckedRecipe> kept = keep_recipe(data_folder, request.text);
  // A source that cannot be recorded leaves the recipe without one, as in "velmo add".
  if (kept.ok() && request.source) {
    (void)record_source(data_folder, kept->recipe.id, *request.source, request.text, request.signed_line);
  }
  // kept is moved from here, so anything that needs its id has to stand above. The text, source
  // and start flag go back as they came.
  return event::RecipeKept{std::move(kept), request.text, request.source, request.start};
}

event::RecipeForgotten forget_recipe_job(const std::filesystem::path& data_folder, const job::ForgetRecipe& request) {
  // The file goes first. If it cannot be deleted the recipe is still there, and its source must
  // stay with it.
  if (Outcome deleted = delete_recipe_file(data_folder, request.id); !deleted) {
    return event::RecipeForgotten{request.id, request.name,
                                  fail("The recipe of " + request.name + " could not be taken out: " + deleted.message())};
  }
  drop_source(data_folder, request.id);
  return event::RecipeForgotten{request.id, request.name, Outcome::success()};
}

// The answer names the settings file even when it could not be read; the list is then simply
// empty.
event::SecretsRead read_secrets_job(const std::filesystem::path& data_folder, const Recipe& recipe) {
  const std::filesystem::path file = settings_path(data_folder, recipe.id);
  Result<std::string> read = read_file(file);
  // A file that cannot be read holds nothing yet: the app never started.
  const std::string text = read.ok() ? *read : std::string();
  std::vector<SecretItem> items;
  // The recipe decides which settings count as secrets and in what order. One without a value in
  // the file is left out.
  for (const SecretSpec& secret : recipe_secrets(recipe)) {
    if (std::optional<std::string> value = settings_value(text, secret.name)) items.push_back({secret.name, *value});
  }
  return event::SecretsRead{recipe.name, file.string(), std::move(items)};
}

// The same look serves the user's request and the watcher; asked is handed through so that the
// receiver can tell them apart.
event::UpdateLooked look_once(const CoreContext& context, const std::string& list_address, bool asked) {
  return event::UpdateLooked{look_for_update(context, list_address, std::string(site::version())), asked};
}

event::UpdateInstalled install_update_job(const CoreContext& context, const AvailableUpdate& update,
                                          bool reopen_window, const InstallerStarter& starter) {
  // Asked before anything is fetched, so that a program this updater must not replace causes no
  // download.
  if (Outcome allowed = refuse_packaged_program(context, running_installed_program()); !allowed) {
    return event::UpdateInstalled{allowed.failure()};
  }
  Result<InstallerFile> installer = fetch_installer(context, update);
  if (!installer.ok()) return event::UpdateInstalled{installer.failure()};
  // The starter is passed in by the caller, so this function does not decide how the installer is
  // launched.
  return event::UpdateInstalled{start_installer(*installer, reopen_window, starter)};
}

event::QuitDone stop_all_apps(CoreContext& context) {
  return event::QuitDone{stop_every_app_and_say(context)};
}

// Clears up after the last installer, then looks for updates until it is stopped. Each wait gives
// false when the program is stopping, and that ends the whole watch at once.
void watch_updates(const CoreContext& context, const job::WatchUpdates& watch, const EventSender& post) {
  if (!wait_unless_stopped(context, watch.delays.before_clearing)) return;
  std::optional<std::string> installer_failed;
  // Without a data folder the clearing is skipped, because the download folder would otherwise be
  // worked out from an empty path.
  if (!context.data_folder.empty()) {
    // What a failed installer left there is said before the folder goes.
    installer_failed = take_installer_failure(context.data_folder);
    // A folder that cannot be removed must not keep the looks from happening.
    std::error_code ignored;
    std::filesystem::remove_all(download_folder(context.data_folder), ignored);
  }
  if (!wait_unless_stopped(context, watch.delays.before_first_look)) return;
  do {
    event::UpdateLooked looked = look_once(context, watch.list_address, false);
    // Emptied as it is handed over, so an installer's failure is told with the first look and not
    // again with later ones.
    looked.installer_failed = std::exchange(installer_failed, std::nullopt);
    // When post gives false nobody takes the answers any more, and the watch ends.
    if (!post(std::move(looked))) return;
  } while (wait_unless_stopped(context, watch.delays.between_looks));
}

// Runs a job from start to end on the calling thread. It returns once the answer is posted, or for
// WatchUpdates when the watch is over.
void run_job(const Job& job, const JobServices& services, const EventSender& post) {
  const std::optional<std::filesystem::path> folder = services.find_data_folder();
  // The job is not started at all, but its own kind of answer is still sent.
  if (!folder && needs_data_folder(job)) {
    (void)post(failed_answer(job, kNoHomeFailure));
    return;
  }
  // Both sinks are declared before the context that is given one of them, so they are destroyed
  // after it.
  DiscardingSink discard;
  // Empty for jobs other than app actions. The forwarder is built for those too, but they write to
  // the discarding sink.
  const std::string action_id = std::holds_alternative<job::AppAction>(job) ? std::get<job::AppAction>(job).id : "";
  LineForwarder forwarder(action_id, post);
  ProgressSink& output = std::holds_alternative<job::AppAction>(job) ? static_cast<ProgressSink&>(forwarder) : discard;
  // A missing folder becomes an empty path, which is what the checks on context.data_folder look
  // for.
  CoreContext context = services.make_context(folder.value_or(std::filesystem::path()), job_catalogue(job), output);

  std::visit(
      [&](const auto& request) {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, job::ReadStates>) {
          event::StatesRead read = read_states(context);
          // Without this the answer would keep generation 0 and look older than the read it
          // belongs to.
          read.generation = request.generation;
          (void)post(std::move(read));
        } else if constexpr (std::is_same_v<T, job::Resume>) {
          (void)post(resume_apps(context));
        } else if constexpr (std::is_same_v<T, job::WatchUpdates>) {
          // The one branch that does not post here: it is given post and uses it once per look.
          watch_updates(context, request, post);
        } else if constexpr (std::is_same_v<T, job::LookForUpdate>) {
          (void)post(look_once(context, request.list_address, true));
        } else if constexpr (std::is_same_v<T, job::InstallUpdate>) {
          (void)post(install_update_job(context, request.update, request.reopen_window, services.starter));
        } else if constexpr (std::is_same_v<T, job::AppAction>) {
          (void)post(run_action(context, request.id, request.verb));
        } else if constexpr (std::is_same_v<T, job::Shelves>) {
          (void)post(fetch_all_shelves(context, request.operation, request.address));
        } else if constexpr (std::is_same_v<T, job::StopAll>) {
          (void)post(stop_all_apps(context));
        } else if constexpr (std::is_same_v<T, job::ReadCatalogue>) {
          (void)post(read_catalogue_job(folder, request.generation));
        } else if constexpr (std::is_same_v<T, job::KeepRecipe>) {
          // A bundle is added through its own operation, which needs the whole context; a plain
          // recipe text only needs the folder. Both end in the same event.
          if (request.bundle) {
            Result<AddedRecipe> added = add_bundle(context, *request.bundle);
            // Only the checked recipe fits the event, so the rest of what add_bundle returned is
            // left behind. A failure is passed on unchanged.
            Result<CheckedRecipe> kept = added ? Result<CheckedRecipe>(added->checked) : added.failure();
            (void)post(event::RecipeKept{std::move(kept), request.text, request.source, request.start});
          } else {
            (void)post(keep_recipe_job(context.data_folder, request));
          }
        } else if constexpr (std::is_same_v<T, job::ForgetRecipe>) {
          (void)post(forget_recipe_job(context.data_folder, request));
        } else if constexpr (std::is_same_v<T, job::ReadSecrets>) {
          (void)post(read_secrets_job(context.data_folder, request.recipe));
        }
      },
      job);
}

}  // namespace velmo::desktop
