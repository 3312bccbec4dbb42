#include "containers/start_app.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "containers/app_lock.h"
#include "containers/app_state.h"
#include "containers/app_update.h"
#include "containers/container_control.h"
#include "containers/disk_space.h"
#include "containers/image_download.h"
#include "containers/long_waits.h"
#include "containers/run_arguments.h"
#include "containers/start_steps.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

using namespace std::chrono_literals;

// Most apps answer within a second or two, and an app started again often at once: in the
// first half second the probes come 25 ms apart (a refused connection to the loopback costs
// next to nothing), then 0.1 s apart, and the pause then grows with the time waited (a
// quarter of it, at most 2 s), so an app is seen ready at most about a quarter later than it
// is. The limit counts the pauses alone, as 120 rounds of 2 s did, not the probes' time; the
// containers are looked at after 8 s of waiting and then every 10 s, when every fifth of
// those rounds looked.
constexpr std::chrono::milliseconds kEarlyPause = 25ms;
constexpr std::chrono::milliseconds kEarlyWait = 500ms;
constexpr std::chrono::milliseconds kFirstPause = 100ms;
constexpr std::chrono::milliseconds kLongestPause = 2s;
constexpr std::chrono::milliseconds kWaitLimit = 240s;
constexpr std::chrono::milliseconds kFirstLook = 8s;
constexpr std::chrono::milliseconds kLookEvery = 10s;

std::chrono::milliseconds pause_after(std::chrono::milliseconds waited, std::chrono::milliseconds limit) {
  if (waited < kEarlyWait) return kEarlyPause;
  return std::min(std::clamp(waited / 4, kFirstPause, kLongestPause), limit - waited);
}

// VELMO_READY_SECONDS (1 to 240) shortens the wait, so that a test of an app that never
// answers does not take four minutes.
std::chrono::milliseconds wait_limit() {
  const std::optional<std::string> given = non_empty_environment_variable("VELMO_READY_SECONDS");
  const std::optional<std::uint64_t> seconds = given ? parse_unsigned(*given, 240) : std::nullopt;
  if (!seconds || *seconds == 0) return kWaitLimit;
  return std::chrono::seconds(*seconds);
}

std::string container_label(const Recipe& recipe, const std::optional<std::string>& helper) {
  if (!helper) return recipe.name;
  return recipe.name + "'s helper \"" + *helper + "\"";
}

// The margin keeps 2 GB free beyond what the app takes once downloaded. What it finds of
// the recipe's image goes into image_known, so the image is not asked for again.
Outcome check_disk_space(CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                         std::optional<bool>& image_known) {
  if (runtime.containers.count(recipe.container) > 0 || recipe.disk_mb == 0) return Outcome::success();
  image_known = image_present(context, runtime, recipe.image);
  if (*image_known) return Outcome::success();
  const std::optional<std::uint64_t> free = free_megabytes(context);
  if (!free) return Outcome::success();
  const std::uint64_t wanted = std::uint64_t{recipe.disk_mb} + 2048;
  if (*free >= wanted) return Outcome::success();
  return fail(recipe.name + " takes about " + format_gb(recipe.disk_mb) + " on disk once downloaded, and only " +
              format_gb(*free) + " are free on this disk. Free at least " + format_gb(wanted - *free) +
              " more and try again.");
}

Outcome ensure_networks(CoreContext& context, const Runtime& runtime, const Recipe& recipe) {
  for (const std::string& network : networks_to_ensure(recipe)) {
    const std::vector<std::string> inspect = {"network", "inspect", network};
    if (run_command(*context.runner, runtime.program, inspect,
                    told_if_slow(context, runtime.program + " network inspect " + network, kCommandLimit))) {
      continue;
    }
    Outcome created = run_command(*context.runner, runtime.program, {"network", "create", network}, context.stop);
    if (!created) return created;
  }
  return Outcome::success();
}

// The secrets go to the runtime in an env file of a fresh private folder in the app's folder
// (which ensure_settings has found private), removed as soon as the run has ended, however it
// ended. The runtime's own environment stays Velmo's: nothing of the recipe enters it.
Outcome run_container(CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                      const RunArguments& arguments) {
  const std::string label = container_label(recipe, arguments.helper);
  std::optional<PrivateScratchFolder> scratch;
  std::vector<std::string> args = arguments.args;
  if (!arguments.secret_env.empty()) {
    Result<std::string> text = env_file_text(arguments, label);
    if (!text) return text.failure();
    const std::string not_written = label + " could not be started: its secrets could not be written: ";
    Result<PrivateScratchFolder> folder = PrivateScratchFolder::make(app_folder(context.data_folder, recipe.id), kRunFolderPrefix);
    if (!folder) return fail(not_written + folder.message());
    scratch.emplace(std::move(folder).value());
    Result<std::filesystem::path> file = scratch->write_file("env", *text);
    if (!file) return fail(not_written + file.message());
    args = arguments_with_env_file(arguments, file->string());
  }
  Outcome created =
      run_attached_command(*context.runner, runtime.program, args, {}, OutputMode::ErrorsOnly, "run", output_to_sink(context));
  if (!created) return fail(label + " could not be started: " + created.message());
  return Outcome::success();
}

// The app's own image, when the app has no command, is Velmo's to download (with its
// fallback, whose reference then takes the image's place, the last argument); the runtime's
// "run" fetches any other image itself.
bool downloads_own_image(const Recipe& recipe, const RunArguments& arguments) {
  return !arguments.helper.has_value() && recipe.command.empty();
}

Outcome download_own_image(CoreContext& context, const Runtime& runtime, const Recipe& recipe, RunArguments& arguments,
                           std::optional<bool> image_known = std::nullopt) {
  Result<std::string> image = ensure_image(context, runtime, recipe, image_known);
  if (!image) return image.failure();
  arguments.args.back() = *image;
  return Outcome::success();
}

// Before a working container is removed, its new image must be there, whoever would fetch it.
Outcome make_sure_of_image(CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                           RunArguments& arguments) {
  if (downloads_own_image(recipe, arguments)) return download_own_image(context, runtime, recipe, arguments);
  Recipe this_image = recipe;
  this_image.image = arguments.image;
  this_image.fallback_image.reset();  // the runtime's run takes the image as the recipe names it
  Result<std::string> image = ensure_image(context, runtime, this_image);
  if (!image) return image.failure();
  return Outcome::success();
}

Outcome create_container(CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                         RunArguments arguments, bool image_ready, std::optional<bool> image_known = std::nullopt) {
  Outcome networks = ensure_networks(context, runtime, recipe);
  if (!networks) return networks;
  if (!image_ready && downloads_own_image(recipe, arguments)) {
    if (Outcome image = download_own_image(context, runtime, recipe, arguments, image_known); !image) return image;
  }
  return run_container(context, runtime, recipe, arguments);
}

// Create, start, update or leave each container, by its label and its state.
Outcome bring_up(CoreContext& context, const Runtime& runtime, const Recipe& recipe, RunArguments arguments,
                 std::optional<bool> image_known) {
  const std::string label = container_label(recipe, arguments.helper);
  const auto found = runtime.containers.find(arguments.container);
  if (found == runtime.containers.end()) {
    const bool own = !arguments.helper.has_value();
    const std::string size =
        own && recipe.disk_mb != 0 ? "; it takes about " + format_gb(recipe.disk_mb) + " on disk" : "";
    write_line(context, "Installing " + label + " with " + runtime.display_name + size + " ...");
    return create_container(context, runtime, recipe, std::move(arguments), false, image_known);
  }
  if (found->second.recipe_label == arguments.recipe_label) {
    if (found->second.state == "running") return Outcome::success();
    write_line(context, "Starting " + label + " with " + runtime.display_name + " ...");
    return start_container(context, runtime, arguments.container);
  }
  write_line(context, "Updating " + label + " to the current recipe and settings. Its data is kept.");
  // Offline or refused by a registry, the download must not cost the app that works.
  if (Outcome image = make_sure_of_image(context, runtime, recipe, arguments); !image) {
    return fail(label + " was not updated and stays as it was. " + image.message());
  }
  Outcome removed = remove_container(context, runtime, arguments.container);
  if (!removed) return removed;
  return create_container(context, runtime, recipe, std::move(arguments), true);
}

// The first of the app's containers that is missing or not running, or nothing.
std::optional<std::string> first_down(const Recipe& recipe, const ContainerTable& table) {
  for (const std::string& name : app_containers(recipe)) {
    const auto found = table.find(name);
    if (found == table.end() || found->second.state != "running") return name;
  }
  return std::nullopt;
}

std::string down_message(const Recipe& recipe, const std::string& container) {
  if (recipe.helpers.empty()) {
    return recipe.name + " stopped right after it was started. See: velmo logs " + recipe.id;
  }
  for (const Helper& helper : recipe.helpers) {
    if (helper.container == container) {
      return recipe.name + "'s helper \"" + helper.service + "\" does not stay running. See: velmo logs " +
             recipe.id + " " + helper.service;
    }
  }
  return recipe.name + " does not stay running. See: velmo logs " + recipe.id;
}

// A container that ends at once stays under its restart policy and would crash again and
// again; the app is stopped, keeping containers and data for the logs.
void stop_after_failed_start(CoreContext& context, const Runtime& runtime, const Recipe& recipe) {
  for (const std::string& name : app_containers(recipe)) end_restarts(context, runtime, name);
}

// True when someone took the app's lock after the start left the text released in it.
bool changed_since(CoreContext& context, const Recipe& recipe, const std::string& released) {
  Result<AppLock> lock = lock_app(context, recipe);
  return lock && lock->found != released;
}

// released: what the start left in the app's lock when it let go of it; nothing while this
// Velmo still holds the lock (an update waits for its new version so), when no one else can
// have stopped the app.
Outcome wait_until_ready(CoreContext& context, const Runtime& runtime, const Recipe& recipe, std::uint16_t port,
                         const std::optional<std::string>& released) {
  const std::string port_text = std::to_string(port);
  write_line(context, "Waiting for " + recipe.name + " to answer on port " + port_text + " ...");
  std::optional<std::string> previous_down;
  const std::string stopped = recipe.name + " was started, but the wait for it to answer was stopped.";
  std::chrono::milliseconds waited{0};
  std::chrono::milliseconds next_look = kFirstLook;
  const std::chrono::milliseconds limit = wait_limit();
  while (true) {
    if (context.stop.stop_requested()) return fail(stopped);
    const ProbeAnswer answer = context.prober(port, recipe.ready_path, context.stop);
    if (answer.answered && answer.status >= 200 && answer.status <= 299) return Outcome::success();
    if (waited >= next_look) {
      next_look += kLookEvery;
      auto listing = list_containers(context, runtime.program);
      if (const auto* table = std::get_if<ContainerTable>(&listing)) {
        const std::optional<std::string> down = first_down(recipe, *table);
        // With helpers, one container may be restarting once; twice in a row means it stays down.
        if (down && (recipe.helpers.empty() || down == previous_down)) {
          // Another Velmo held the app's lock since this start let it go (a stop, say): the
          // app did not end on its own, and is not stopped again.
          if (released && changed_since(context, recipe, *released)) {
            return fail(recipe.name + " was stopped while it was starting.", FailureKind::StoppedByUser);
          }
          stop_after_failed_start(context, runtime, recipe);
          return fail(down_message(recipe, *down));
        }
        previous_down = down;
      }
    }
    if (waited >= limit) break;
    const std::chrono::milliseconds pause = pause_after(waited, limit);
    if (!wait_unless_stopped(context, pause)) return fail(stopped);
    waited += pause;
  }
  const auto limit_seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return fail(recipe.name + " was started but did not answer on http://127.0.0.1:" + port_text + recipe.ready_path +
              " within " + std::to_string(limit_seconds) + " seconds. See: velmo logs " + recipe.id);
}

// The marker is written under the lock, so that a stop or removal holding it deletes it for
// good. When another Velmo held the lock since this start let it go, the app may have been
// stopped meanwhile: the marker is left then unless all its containers run. A lock that
// cannot be had leaves no marker.
void mark_running(CoreContext& context, Runtime& runtime, const Recipe& recipe, const std::string& released) {
  // The ready line has been written: a wait for the lock now is not news for the user.
  Result<AppLock> lock = lock_app(context, recipe, nullptr, false);
  if (!lock) return;
  if (lock->found != released) {
    refresh_containers(context, runtime);
    if (first_down(recipe, runtime.containers)) return;
  }
  (void)write_private_file(running_marker(context.data_folder, recipe.id), "");
}

// An added app may have been forgotten by another Velmo after this one read its recipe; the
// forgetting held the lock and said so in it, so what the folder holds now stands (the
// recipe may have been added again since).
Outcome still_in_list(const CoreContext& context, const Recipe& recipe, const AppLock& lock) {
  if (recipe.built_in || !lock.forgotten()) return Outcome::success();
  if (find_app(load_catalogue(context.data_folder).recipes, recipe.id)) return Outcome::success();
  return fail(recipe.name + " was taken out of the list meanwhile, so it was not started.");
}

// A restore that was cut off left part of a backup in the app's volumes: the app is not
// started on it, and the restore is given again (it takes out what the cut-off one made).
Outcome not_half_restored(const CoreContext& context, const Recipe& recipe) {
  const ReadAttempt marker = read_file_if_exists(restore_marker(context.data_folder, recipe.id));
  if (marker.status != ReadStatus::Read) return Outcome::success();
  const std::vector<std::string> lines = split_lines(marker.text);
  const std::string folder = lines.empty() ? "<folder>" : lines.front();
  return fail("A restore of " + recipe.name + " was cut off before it ended, so its data is only partly back and " +
              recipe.name + " is not started on it. Put the backup back again: velmo restore " + recipe.id + " " +
              folder);
}

}  // namespace

std::string label_of_container(const Recipe& recipe, const std::optional<std::string>& helper) {
  return container_label(recipe, helper);
}

Outcome make_image_ready(CoreContext& context, const Runtime& runtime, const Recipe& recipe, RunArguments& arguments) {
  return make_sure_of_image(context, runtime, recipe, arguments);
}

Outcome make_container(CoreContext& context, const Runtime& runtime, const Recipe& recipe, RunArguments arguments) {
  return create_container(context, runtime, recipe, std::move(arguments), true);
}

Outcome wait_for_answer(CoreContext& context, const Runtime& runtime, const Recipe& recipe, std::uint16_t port) {
  return wait_until_ready(context, runtime, recipe, port, std::nullopt);
}

Result<std::uint16_t> start_app(CoreContext& context, const Runtime& given, const Recipe& recipe,
                                const StartOptions& options) {
  // Held from the settings until the containers are made: another start of the app meanwhile
  // waits and then sees this one's secret and containers.
  Runtime runtime = given;
  Result<AppLock> lock = lock_app(context, recipe, &runtime);
  if (!lock) return lock.failure();
  if (Outcome listed = still_in_list(context, recipe, *lock); !listed) return listed.failure();
  if (Outcome whole = not_half_restored(context, recipe); !whole) return whole.failure();
  // An update that a killed Velmo left half done is undone first, under the same lock.
  Result<bool> went_back = finish_cut_off_update(context, runtime, recipe);
  if (!went_back) return went_back.failure();
  const ReadAttempt settings_before = read_file_if_exists(settings_path(context.data_folder, recipe.id));
  Result<EnsuredSettings> settings = ensure_settings(context.data_folder, recipe, context.random);
  if (!settings) return settings.failure();
  std::optional<bool> image_known;
  Outcome disk = check_disk_space(context, runtime, recipe, image_known);
  if (!disk) return disk.failure();
  Result<std::vector<RunArguments>> all = app_run_arguments(recipe, settings->port, settings->text);
  if (!all) return all.failure();
  switch (choose_update(context, runtime, recipe, *all, options, *went_back)) {
    case UpdateChoice::Update:
      // The update holds the lock until it has answered or gone back.
      return update_app(context, runtime, recipe, std::move(*all), settings->port, settings_before, options);
    case UpdateChoice::KeepPrevious:
      if (Outcome kept = start_previous_version(context, runtime, recipe); !kept) return kept.failure();
      break;
    case UpdateChoice::None:
      for (RunArguments& arguments : *all) {
        Outcome up = bring_up(context, runtime, recipe, std::move(arguments), image_known);
        if (!up) return up.failure();
      }
      note_recipe_made(context, recipe);
      break;
  }
  // The wait for the app to answer is long and changes nothing: a stop meanwhile need not wait.
  const std::string released = lock->release();
  Outcome ready = wait_until_ready(context, runtime, recipe, settings->port, released);
  if (!ready) return ready.failure();
  write_line(context, recipe.name + " is ready: http://127.0.0.1:" + std::to_string(settings->port) +
                          recipe.open_path);
  mark_running(context, runtime, recipe, released);
  return settings->port;
}

Result<std::uint16_t> start_with_uses(CoreContext& context, const Runtime& runtime, const Catalogue& catalogue,
                                      const Recipe& recipe, const StartOptions& options) {
  for (const std::string& id : recipe.uses) {
    Result<Recipe> used = find_app(catalogue.recipes, id);
    if (!used) {
      write_line(context, recipe.name + " uses the app \"" + id + "\", which is not on this Velmo. It starts without it.");
      continue;
    }
    if (!recipe.starts_used || app_state(context, *used, runtime.containers).kind == AppState::Kind::Ready) continue;
    write_line(context, recipe.name + " uses " + used->name + ". Starting " + used->name + " first ...");
    Result<std::uint16_t> started = start_app(context, runtime, *used);
    if (!started) {
      return fail(recipe.name + " uses " + used->name + ", which could not be started. " + started.message());
    }
  }
  return start_app(context, runtime, recipe, options);
}

Outcome open_app(CoreContext& context, const Catalogue& catalogue, const Recipe& recipe) {
  Result<Runtime> runtime = ensure_runtime(context);
  if (!runtime) return runtime.failure();
  std::uint16_t port = 0;
  if (app_state(context, recipe, runtime->containers).kind == AppState::Kind::Ready) {
    port = app_port(context.data_folder, recipe);
  } else {
    Result<std::uint16_t> started = start_with_uses(context, *runtime, catalogue, recipe);
    if (!started) return started.failure();
    port = *started;
  }
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + recipe.open_path;
  Outcome opened = context.opener(address);
  if (!opened && opened.kind() == FailureKind::ProgramNotFound) {
    const std::string which = context.system == System::Linux ? " (xdg-open, of the package xdg-utils)" : "";
    return fail(recipe.name + " runs, but no program to open a browser was found" + which + ". Open " + address +
                " in your browser.");
  }
  if (!opened) return fail(address + " could not be opened in the browser: " + opened.message());
  write_line(context, "Opened " + address);
  return Outcome::success();
}

}  // namespace velmo
