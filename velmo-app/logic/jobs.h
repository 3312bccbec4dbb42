// The jobs: each runs on a thread of its own with its own CoreContext and answers with its
// one event (the update watcher with many, through a sender). They call the core in-process
// and never touch DesktopState. The job functions run on the calling thread, so tests run
// them against fakes; run_job builds the context the way the program does.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "catalogue/catalogue_types.h"
#include "context/context.h"
#include "logic/host_event.h"
#include "logic/job_request.h"
#include "update/self_update.h"

namespace velmo::desktop {

inline constexpr const char* kNoHomeFailure = "No home directory was found.";

// The catalogue of the data folder with its warnings; without one the built-in apps alone.
Catalogue read_catalogue(const std::optional<std::filesystem::path>& data_folder);

// The answer a job would give had it failed with the message: for a job that cannot run.
HostEvent failed_answer(const Job& job, const std::string& message);

// The runtime, then each catalogue app's state and address (generation 0).
event::StatesRead read_states(const CoreContext& context);
// "resume".
event::Resumed resume_apps(CoreContext& context);
// "model" alone for the verb "model", else the verb and the app id; the context's output
// is the job's line forwarder.
event::ActionDone run_action(CoreContext& context, const std::string& id, AppVerb verb);
// The operation on the list of shelves, if any, then every shelf of the list fetched; added
// recipes whose text an entry offers get that entry as their source when they have none.
event::ShelvesFetched fetch_all_shelves(CoreContext& context, ShelfOperation operation, const std::string& address);
// One look at the update list.
event::UpdateLooked look_once(const CoreContext& context, const std::string& list_address, bool asked);
// Fetches and checks the installer, then starts it ("/TRAY=window" with reopen_window).
event::UpdateInstalled install_update_job(const CoreContext& context, const AvailableUpdate& update,
                                          bool reopen_window, const InstallerStarter& starter);
// "stop --all".
event::QuitDone stop_all_apps(CoreContext& context);
// The catalogue (the built-in apps alone without a data folder) and the number of shelves.
event::CatalogueRead read_catalogue_job(const std::optional<std::filesystem::path>& data_folder,
                                        std::uint64_t generation);
// The text kept as an added recipe, with its source when the request names one.
event::RecipeKept keep_recipe_job(const std::filesystem::path& data_folder, const job::KeepRecipe& request);
// The recipe file and the source record of an added app deleted.
event::RecipeForgotten forget_recipe_job(const std::filesystem::path& data_folder, const job::ForgetRecipe& request);
// For each secret name of the recipe (in the order of first use) that the settings file has
// a line for, the value; a file that cannot be read holds none.
event::SecretsRead read_secrets_job(const std::filesystem::path& data_folder, const Recipe& recipe);

// Waits (5 s), deletes the old downloads ("update" in the data folder, when there is one),
// waits (25 s), then looks at the list, posts and waits (86,400 s), again and again; the
// waits are the request's delays. Every wait goes through the context's sleeper; it ends when
// the context's stop is requested and when a post fails.
void watch_updates(const CoreContext& context, const job::WatchUpdates& watch, const EventSender& post);

// What a job needs of the machine: the data folder as it is found now, a context over a
// folder (the output is the sink given; its stop token ends the job's waits and programs)
// and the installer's starter.
struct JobServices {
  std::function<std::optional<std::filesystem::path>()> find_data_folder;
  std::function<CoreContext(const std::filesystem::path& data_folder, Catalogue catalogue, ProgressSink& output)>
      make_context;
  InstallerStarter starter;
};

// Runs the job to its end on the calling thread. A job that needs the data folder and finds
// none answers "No home directory was found.".
void run_job(const Job& job, const JobServices& services, const EventSender& post);

}  // namespace velmo::desktop
