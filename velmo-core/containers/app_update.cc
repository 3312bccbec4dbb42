/*
 * Replaces an app's containers with ones made from a changed recipe or changed settings, and
 * brings the previous ones back on failure or on request. update_app takes a journal on disk
 * through Begun, Kept, Copied (when data is copied), Made and Done; go_back undoes what was
 * reached, going by that journal and by the container names it finds. After a way back,
 * settle_after_way_back shrinks the journal to a Failed or Held mark, which choose_update reads at
 * a later start. A journal stopped in between has to go through finish_cut_off_update before
 * another update begins, because update_app writes a fresh journal over it.
 */
#include "containers/app_update.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/fnv1a.h"
#include "base/text.h"
#include "catalogue/recipe_store.h"
#include "containers/app_lock.h"
#include "containers/app_state.h"
#include "containers/container_control.h"
#include "containers/disk_space.h"
#include "containers/image_download.h"
#include "containers/start_steps.h"
#include "containers/update_journal.h"
#include "containers/volume_copy.h"
#include "platform/paths.h"
#include "recipe/settings.h"
#include "site.h"

namespace velmo {

namespace {

constexpr std::uint64_t kMarginMb = 2048;  // as the start's own disk check keeps free
// Names inside the app's own folder. note_recipe_made writes them once a new version answers, and
// the next update copies them beside its journal as kKeptRecipe and kKeptSource.
constexpr std::string_view kMadeRecipe = "recipe.yaml";
constexpr std::string_view kMadeSource = "recipe.from";

// Looks in the list held by runtime and does not ask the program, so the answer is as old as that
// list; go_back refreshes it before it relies on it.
bool has(const Runtime& runtime, const std::string& container) { return runtime.containers.count(container) > 0; }

// nullopt when none of the recipe's helpers uses this container name; callers hand that on to
// label_of_container.
std::optional<std::string> helper_of(const Recipe& recipe, const std::string& container) {
  for (const Helper& helper : recipe.helpers) {
    if (helper.container == container) return helper.service;
  }
  return std::nullopt;
}

// The id and not the tag, since a tag can point to a newer image after a download. Empty means
// unknown: the command failed, or its output has white space inside and so cannot be one id.
std::string image_id(CoreContext& context, const Runtime& runtime, const std::string& container) {
  const RunResult<CapturedOutput> run = context.runner->run_captured(
      runtime.program, {"inspect", "--format", "{{.Image}}", container}, std::chrono::seconds(120), stoppable(context));
  if (!run.ok() || run.value().exit_code != 0) return {};
  const std::string id(trim(run.value().stdout_text));
  return id.find_first_of(" \t\n") == std::string::npos ? id : std::string();
}

// False for any failure of the command, not just for a missing volume.
bool volume_exists(CoreContext& context, const Runtime& runtime, const std::string& volume) {
  // Docker has no "volume exists".
  const std::string question = runtime.program == "podman" ? "exists" : "inspect";
  return run_command(*context.runner, runtime.program, {"volume", question, volume}, context.stop).ok();
}

// nullopt when the command fails; kept_bytes then counts the image as 0 bytes.
std::optional<std::uint64_t> image_bytes(CoreContext& context, const Runtime& runtime, const std::string& image) {
  const RunResult<CapturedOutput> run = context.runner->run_captured(
      runtime.program, {"image", "inspect", "--format", "{{.Size}}", image}, std::chrono::seconds(120),
      stoppable(context));
  if (!run.ok() || run.value().exit_code != 0) return std::nullopt;
  return parse_unsigned(trim(run.value().stdout_text), UINT64_MAX);
}

// Rounds up, so that a need is not understated: 0 gives 0, 1 and 1048576 give 1, 1048577 gives 2.
std::uint64_t megabytes_up(std::uint64_t bytes) { return (bytes + 1048575) / 1048576; }

// The copy needs room for the snapshot where Podman keeps volumes and, for a moment, for one
// archive in the data folder; where both are one disk, for both.
Outcome check_room_for_copy(CoreContext& context, const Recipe& recipe, const std::vector<std::string>& volumes) {
  const std::optional<std::uint64_t> bytes = volumes_bytes(context, volumes);
  if (!bytes) return Outcome::success();  // unknown, as the start's check goes on when df does not say
  const std::uint64_t data_mb = megabytes_up(*bytes);
  // One entry per disk with the megabytes needed on it. The volumes' disk goes in first, so
  // front() below is that one if it is known at all.
  std::vector<std::pair<FreeSpace, std::uint64_t>> wanted;
  // A place whose path or free space cannot be found out is left out of the check and does not
  // block the update.
  if (const std::optional<std::string> path = podman_volume_path(context)) {
    if (std::optional<FreeSpace> free = free_space_at(context, *path)) wanted.emplace_back(*free, data_mb);
  }
  if (std::optional<FreeSpace> free = free_space_at(context, text_from_path(context.data_folder))) {
    // For 500 MB of data on one shared disk the single entry grows to 1000 MB; on two disks there
    // are two entries of 500 MB. An empty disk name cannot be compared, so it counts as a separate
    // disk.
    if (!wanted.empty() && !free->disk.empty() && wanted.front().first.disk == free->disk) {
      wanted.front().second += data_mb;
    } else {
      wanted.emplace_back(*free, data_mb);
    }
  }
  for (const auto& [free, needed] : wanted) {
    // With 1000 MB needed, 3048 MB must be free. If 2000 MB are, the message asks for 1048 MB
    // more; the unsigned subtraction cannot wrap, because this line has already passed over disks
    // with enough room.
    if (free.megabytes >= needed + kMarginMb) continue;
    return fail(recipe.name + " was not updated: a copy of its data (" + format_size(*bytes) +
                ") is kept until the new version answers, and only " + format_gb(free.megabytes) +
                " are free on this disk. Free at least " + format_gb(needed + kMarginMb - free.megabytes) +
                " more and try again, or update without a copy of the data (its previous containers are still "
                "kept, its data is not): velmo start " + recipe.id + " --no-data-copy");
  }
  return Outcome::success();
}

// The phase changes in memory even when the write fails, so after a failure the journal object can
// be ahead of the file on disk.
Outcome save(CoreContext& context, const Recipe& recipe, UpdateJournal& journal, UpdatePhase phase) {
  journal.phase = phase;
  return write_journal(context.data_folder, recipe.id, journal);
}

// Gives at most one name per old container. The kept name wins when both exist, because the plain
// name then belongs to the new container; the plain name alone is taken for an old container that
// was not renamed or has its name back.
std::vector<std::string> kept_names_there(const Runtime& runtime, const UpdateJournal& journal) {
  std::vector<std::string> names;
  for (const KeptContainer& kept : journal.containers) {
    if (has(runtime, kept.kept_name)) names.push_back(kept.kept_name);
    else if (has(runtime, kept.name)) names.push_back(kept.name);
  }
  return names;
}

// What a failed way back leaves, for the user to see that nothing went.
std::string what_was_kept(CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                          const UpdateJournal& journal) {
  std::vector<std::string> parts;
  const std::vector<std::string> containers = kept_names_there(runtime, journal);
  if (!containers.empty()) parts.push_back("the containers " + join(containers, ", "));
  std::vector<std::string> snapshots;
  for (const KeptVolume& volume : journal.volumes) {
    // An empty snapshot name marks a volume that was not to be copied.
    if (!volume.snapshot.empty()) snapshots.push_back(volume.snapshot);
  }
  if (!snapshots.empty()) parts.push_back("the copies of its data " + join(snapshots, ", "));
  parts.push_back("its previous settings and the journal in " +
                  text_from_path(previous_folder(context.data_folder, recipe.id)));
  return "Nothing was deleted. Kept: " + join(parts, "; ") + ". The next start of " + recipe.name +
         " goes back again.";
}

// The way back, from whatever phase the journal names; every step looks at what is there,
// so it may run again after it was cut off itself.
// wait_for_it false: the caller's own start waits next.
Outcome go_back(CoreContext& context, Runtime& runtime, const Recipe& recipe, UpdateJournal& journal,
                bool wait_for_it = true) {
  // Saved before the first step, so that a way back which is cut off is itself found as
  // unfinished. This overwrites the phase that was reached; from here on journal.made and the
  // names that exist tell what there is to undo.
  if (Outcome saved = save(context, recipe, journal, UpdatePhase::GoingBack); !saved) return saved;
  refresh_containers(context, runtime);
  // Both lists are needed, without duplicates: the new recipe may have a container the old one
  // lacked, or have dropped one.
  std::vector<std::string> names = journal.new_containers;
  for (const KeptContainer& kept : journal.containers) {
    if (std::find(names.begin(), names.end(), kept.name) == names.end()) names.push_back(kept.name);
  }
  for (const std::string& name : names) {
    if (!has(runtime, name)) continue;
    // A name without an entry here belongs to the new version alone and is removed. One with an
    // entry is removed only if the kept name exists as well, which shows that the rename took
    // place and that this is the replacement.
    const auto kept = std::find_if(journal.containers.begin(), journal.containers.end(),
                                   [&](const KeptContainer& one) { return one.name == name; });
    // Under its own name still: the old container, never renamed.
    if (kept != journal.containers.end() && !has(runtime, kept->kept_name)) continue;
    if (Outcome removed = remove_container(context, runtime, name); !removed) return removed;
  }
  // Until made is set, no new container has touched the volumes, so the data is still that of the
  // old version and is not overwritten.
  if (journal.made) {
    std::string image;
    for (const KeptContainer& kept : journal.containers) {
      // Takes the first known image id among the kept containers for put_back_volume; it stays
      // empty if none was found out.
      if (image.empty()) image = kept.image;
    }
    std::optional<PrivateScratchFolder> scratch;
    for (const KeptVolume& volume : journal.volumes) {
      // The digest is filled in once copy_volume has succeeded, so an empty one means there is no
      // finished copy to put back.
      if (volume.snapshot.empty() || volume.digest.empty()) continue;
      // Made for the first volume that needs it and shared by the rest; without data to put back,
      // no folder is made.
      if (!scratch) {
        Result<PrivateScratchFolder> made =
            PrivateScratchFolder::make(app_folder(context.data_folder, recipe.id), kRunFolderPrefix);
        if (!made) return fail("No folder for the copy of the data could be made: " + made.message());
        scratch.emplace(std::move(made).value());
      }
      write_line(context, "Putting back the data of " + volume.name + " ...");
      Outcome back = put_back_volume(context, scratch->path(), image, volume.snapshot, volume.name, volume.digest);
      if (!back) return back;
    }
  }
  // Has to follow the removals, since a rename needs the old name to be free. On a repeated run,
  // containers renamed earlier no longer have their kept name and are skipped.
  for (const KeptContainer& kept : journal.containers) {
    if (!has(runtime, kept.kept_name)) continue;
    Outcome renamed = run_command(*context.runner, runtime.program, {"rename", kept.kept_name, kept.name}, context.stop);
    if (!renamed) return renamed;
  }
  // If no settings were kept, the current settings file stays as it is.
  if (std::optional<std::string> settings = kept_beside_journal(context.data_folder, recipe.id, kKeptSettings)) {
    const std::filesystem::path file = settings_path(context.data_folder, recipe.id);
    Outcome written = write_file_atomically(file, file.parent_path() / kSettingsTemporaryStem, *settings);
    if (!written) return fail("The previous settings of " + recipe.name + " could not be put back: " + written.message());
  }
  // The renames did not go through runtime, so its list is read again before the containers are
  // looked up under their old names.
  refresh_containers(context, runtime);
  for (const KeptContainer& kept : journal.containers) {
    const auto found = runtime.containers.find(kept.name);
    // Passes over a container that runs already. One that is missing from the list is not passed
    // over: it goes to start_container too, so its failure can be reported.
    if (found != runtime.containers.end() && found->second.state == "running") continue;
    write_line(context, "Starting " + label_of_container(recipe, helper_of(recipe, kept.name)) + " with " +
                            runtime.display_name + " ...");
    if (Outcome started = start_container(context, runtime, kept.name); !started) return started;
  }
  if (!wait_for_it) return Outcome::success();
  // The port is looked up this late because the previous settings are in place again by now.
  return wait_for_answer(context, runtime, recipe, app_port(context.data_folder, recipe));
}

// After a way back the kept version runs again under its names: the snapshots have done their
// work, and the journal keeps only what the next start needs to know.
void settle_after_way_back(CoreContext& context, const Runtime& runtime, const Recipe& recipe, UpdateJournal& journal,
                           UpdatePhase phase, const std::string& reason) {
  // Must not run before go_back has succeeded, because the snapshots are what it restores the data
  // from. A snapshot that cannot be removed does not turn a finished way back into a failure.
  for (const KeptVolume& volume : journal.volumes) {
    if (!volume.snapshot.empty()) (void)run_command(*context.runner, runtime.program, {"volume", "rm", volume.snapshot});
  }
  // The label is left alone on purpose: it names the version that failed or was left, and
  // choose_update compares it with what the next start wants. With these lists empty, a Failed or
  // Held journal no longer names a kept version.
  journal.containers.clear();
  journal.volumes.clear();
  journal.new_containers.clear();
  journal.made = false;
  journal.reason = reason;
  // For a Held journal, choose_update compares this with the running program's version and offers
  // the update again when they differ.
  journal.version = std::string(site::version());
  for (const std::string_view name : {kKeptRecipe, kKeptSource, kKeptSettings}) {
    (void)keep_beside_journal(context.data_folder, recipe.id, name, std::nullopt);
  }
  (void)save(context, recipe, journal, phase);
}

// Gives a failure in both cases, also when the old version runs again, so update_app can return it
// directly.
Failure failed_update(CoreContext& context, Runtime& runtime, const Recipe& recipe, UpdateJournal& journal,
                      const std::string& reason) {
  write_line(context, "Going back to the previous version of " + recipe.name + " ...");
  // The way back is seen through even when the host asked the update to stop (a stopped
  // wait is one way an update fails): stopped half-way it would leave the app without a
  // container that runs.
  CoreContext unstoppable = context;
  // Only the copy loses its stop; the caller's context keeps its own.
  unstoppable.stop = {};
  Outcome back = go_back(unstoppable, runtime, recipe, journal);
  const std::string failed = "The update of " + recipe.name + " failed: " + reason;
  // The journal is not settled here, so it still counts as unfinished, and finish_cut_off_update
  // can try the way back again with the containers and snapshots it names.
  if (!back) {
    return fail(failed + "\nGoing back to its previous version failed too: " + back.message() + "\n" +
                what_was_kept(context, runtime, recipe, journal));
  }
  // The Failed phase, together with the label, keeps choose_update from repeating the same update
  // unless a retry is asked for.
  settle_after_way_back(context, runtime, recipe, journal, UpdatePhase::Failed, reason);
  (void)write_private_file(running_marker(context.data_folder, recipe.id), "");
  return fail(failed + "\n" + recipe.name + " runs as before, in its previous version. \"velmo start " + recipe.id +
              "\" tries the update again.");
}

// Adds up the snapshots and those old images that the new containers do not use. With a 50 MB
// snapshot and two old containers on one 300 MB image, the sum is 350 MB, or 50 MB if a new
// container still runs on that image.
std::uint64_t kept_bytes(CoreContext& context, const Runtime& runtime, const UpdateJournal& journal) {
  std::uint64_t bytes = 0;
  for (const KeptVolume& volume : journal.volumes) bytes += volume.bytes;
  std::vector<std::string> new_images;
  for (const KeptContainer& kept : journal.containers) {
    // At this point kept.name belongs to the new container; the old one goes by kept_name.
    const std::string now = image_id(context, runtime, kept.name);
    if (!now.empty()) new_images.push_back(now);
  }
  std::vector<std::string> counted;
  for (const KeptContainer& kept : journal.containers) {
    // Skips an image that is unknown, still used by a new container, or already counted for
    // another kept container.
    if (kept.image.empty() || std::find(new_images.begin(), new_images.end(), kept.image) != new_images.end() ||
        std::find(counted.begin(), counted.end(), kept.image) != counted.end()) {
      continue;
    }
    counted.push_back(kept.image);
    bytes += image_bytes(context, runtime, kept.image).value_or(0);
  }
  return bytes;
}

// The journal goes last. If a removal fails it still names what is left, and a later run skips
// what is already gone.
Outcome drop_kept(CoreContext& context, Runtime& runtime, const Recipe& recipe, const UpdateJournal& journal) {
  for (const KeptContainer& kept : journal.containers) {
    if (!has(runtime, kept.kept_name)) continue;
    if (Outcome removed = remove_container(context, runtime, kept.kept_name); !removed) return removed;
  }
  for (const KeptVolume& volume : journal.volumes) {
    if (volume.snapshot.empty() || !volume_exists(context, runtime, volume.snapshot)) continue;
    // Not -f: that would take any container that mounts it along.
    Outcome removed = run_command(*context.runner, runtime.program, {"volume", "rm", volume.snapshot}, context.stop);
    if (!removed) return removed;
  }
  return drop_journal(context.data_folder, recipe.id);
}

}  // namespace

// 0 and 1048575 both give "less than 1 MB"; from 1048576 on, format_size writes the size.
std::string disk_size(std::uint64_t bytes) { return bytes < 1048576 ? "less than 1 MB" : format_size(bytes); }

// Hashes one line per container, its name and its recipe label, in the order given. The same
// containers in another order give another digest, so the order has to be the same from one start
// to the next for a remembered label to match.
std::string update_label(const std::vector<RunArguments>& arguments) {
  std::string labels;
  for (const RunArguments& one : arguments) labels += one.container + " " + one.recipe_label + "\n";
  return hex16(fnv1a64(labels));
}

UpdateChoice choose_update(CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                           const std::vector<RunArguments>& arguments, const StartOptions& options,
                           bool went_back_now) {
  bool differs = false;
  for (const RunArguments& one : arguments) {
    const auto found = runtime.containers.find(one.container);
    // A container that does not exist is no difference, so a first start does not count as an
    // update.
    if (found != runtime.containers.end() && found->second.recipe_label != one.recipe_label) differs = true;
  }
  Result<std::optional<UpdateJournal>> read = read_journal(context.data_folder, recipe.id);
  // A journal that cannot be read is treated like none here. If that leads to an update,
  // update_app reads it again and refuses with the error.
  const std::optional<UpdateJournal> journal = read ? *read : std::nullopt;
  const bool remembered = journal && (journal->phase == UpdatePhase::Failed || journal->phase == UpdatePhase::Held);
  if (!differs) {
    // The app runs what its recipe says again (the user put the old recipe back).
    if (remembered) (void)drop_journal(context.data_folder, recipe.id);
    return UpdateChoice::None;
  }
  // Asked before the journal is looked at, because finish_cut_off_update has just left a Failed
  // one there: with retry_failed_update set, this start would otherwise repeat at once the update
  // that was undone.
  if (went_back_now) return UpdateChoice::KeepPrevious;
  // Another label means that the recipe or settings changed again since that update, so the mark
  // does not apply. The test of remembered comes first because it also guarantees that there is a
  // journal to read.
  if (!remembered || journal->label != update_label(arguments)) return UpdateChoice::Update;
  if (journal->phase == UpdatePhase::Failed) {
    if (options.retry_failed_update) {
      write_line(context, "The last update of " + recipe.name + " failed: " + journal->reason +
                              " Trying it again ...");
      return UpdateChoice::Update;
    }
    write_line(context, recipe.name + " runs its previous version: its last update failed. To try it again: velmo start " +
                            recipe.id);
    return UpdateChoice::KeepPrevious;
  }
  // Only Held gets this far, as Failed has returned above.
  if (options.update_held || journal->version != site::version()) return UpdateChoice::Update;
  write_line(context, recipe.name + " stays at the version you went back to. To update it: velmo start " + recipe.id +
                          " --update");
  return UpdateChoice::KeepPrevious;
}

// Until Begun is saved, a failure just returns, because the app's current containers have not been
// touched; from the first rename on, failures go through failed_update. settings_before becomes
// the settings text that go_back restores.
Result<std::uint16_t> update_app(CoreContext& context, Runtime& runtime, const Recipe& recipe,
                                 std::vector<RunArguments> arguments, std::uint16_t port,
                                 const ReadAttempt& settings_before, const StartOptions& options) {
  for (RunArguments& one : arguments) {
    const auto found = runtime.containers.find(one.container);
    // Names just the containers that exist with another label, although the app's other containers
    // are replaced along with them.
    if (found == runtime.containers.end() || found->second.recipe_label == one.recipe_label) continue;
    write_line(context, "Updating " + label_of_container(recipe, one.helper) +
                            " to the current recipe and settings. Its data is kept.");
  }
  // Offline or refused by a registry, the download must not cost the app that works.
  for (RunArguments& one : arguments) {
    if (Outcome image = make_image_ready(context, runtime, recipe, one); !image) {
      return fail(label_of_container(recipe, one.helper) + " was not updated and stays as it was. " + image.message());
    }
  }
  const std::string not_updated = recipe.name + " was not updated: ";
  // Read before the new journal replaces it, since an app has one journal and the names of what
  // was kept would be lost with it.
  Result<std::optional<UpdateJournal>> earlier = read_journal(context.data_folder, recipe.id);
  if (!earlier) return fail(not_updated + earlier.message());
  // Done is the phase that still holds a previous version. It has to go first, because
  // kept_container_name and snapshot_volume_name derive their names from the original name alone,
  // so the coming renames and copies would meet the same names again.
  if (*earlier && (*earlier)->phase == UpdatePhase::Done) {
    if (Outcome dropped = drop_kept(context, runtime, recipe, **earlier); !dropped) {
      return fail(not_updated + "the version kept from its last update could not be let go: " + dropped.message());
    }
  }
  std::vector<std::string> volumes;
  for (const std::string& volume : app_volumes(recipe)) {
    if (volume_exists(context, runtime, volume)) volumes.push_back(volume);
  }
  // Also false when none of the recipe's volumes exists yet, so an app without data can be updated
  // under a runtime that cannot copy volumes.
  const bool copy = options.copy_data && !volumes.empty();
  if (copy && runtime.program != "podman") {
    return fail(not_updated + runtime.display_name +
                " has no command to copy an app's data volumes, so its data could not be kept for a way back. To "
                "update without a copy of the data (its previous containers are still kept, its data is not): velmo "
                "start " + recipe.id + " --no-data-copy");
  }
  // Comes after the download and after the older version was let go, so the free space it sees
  // already reflects both.
  if (copy) {
    if (Outcome room = check_room_for_copy(context, recipe, volumes); !room) return room.failure();
  }

  UpdateJournal journal;
  journal.label = update_label(arguments);
  journal.version = std::string(site::version());
  for (const std::string& name : app_containers(recipe)) {
    // The image id is read now, while this name still means the old container.
    if (has(runtime, name)) journal.containers.push_back({name, kept_container_name(name), image_id(context, runtime, name)});
  }
  for (const std::string& volume : volumes) {
    // The empty name records that no copy is wanted. Digest and byte count stay empty and 0 until
    // the copy has succeeded.
    journal.volumes.push_back({volume, copy ? snapshot_volume_name(volume) : std::string(), {}, 0});
  }
  // Written down before the containers exist, so that go_back can find and remove them after an
  // interruption.
  for (const RunArguments& one : arguments) journal.new_containers.push_back(one.container);
  const std::filesystem::path app = app_folder(context.data_folder, recipe.id);
  // These files tell which recipe the current containers were made from; the recipes folder may
  // hold the newer one by now. A missing and an unreadable file both give nullopt.
  const auto kept_text = [&](std::string_view name) -> std::optional<std::string> {
    const ReadAttempt read = read_file_if_exists(app / std::string(name));
    if (read.status != ReadStatus::Read) return std::nullopt;
    return read.text;
  };
  const std::optional<std::string> settings =
      settings_before.status == ReadStatus::Read ? std::optional<std::string>(settings_before.text) : std::nullopt;
  for (const auto& [name, text] : {std::pair{kKeptRecipe, kept_text(kMadeRecipe)},
                                   std::pair{kKeptSource, kept_text(kMadeSource)}, std::pair{kKeptSettings, settings}}) {
    // The texts are stored before the journal is saved as Begun, so a way back that starts from
    // that journal finds them.
    if (Outcome kept = keep_beside_journal(context.data_folder, recipe.id, name, text); !kept) {
      return fail(not_updated + "the journal of the update could not be written: " + kept.message());
    }
  }
  // Has to succeed before the first rename: without this entry, an interruption would leave
  // renamed containers that no later start knows how to bring back.
  if (Outcome saved = save(context, recipe, journal, UpdatePhase::Begun); !saved) {
    return fail(not_updated + saved.message());
  }

  for (const KeptContainer& kept : journal.containers) {
    // Renamed before it is stopped, while it may still run: a rename right after a stop can
    // meet the clean-up Podman runs once a container ended (seen once on Podman 4.3, where the
    // renamed container was then found under neither name).
    Outcome renamed = run_command(*context.runner, runtime.program, {"rename", kept.name, kept.kept_name}, context.stop);
    if (!renamed) return failed_update(context, runtime, recipe, journal, renamed.message());
    if (Outcome stopped = stop_container(context, runtime, kept.kept_name); !stopped) {
      return failed_update(context, runtime, recipe, journal, stopped.message());
    }
    // One that is not running may be between two restarts, where a stop does not end them.
    const auto listed = runtime.containers.find(kept.name);
    // The rename did not go through runtime, so the container is looked up under its old name,
    // while the command has to use the new one.
    if (listed != runtime.containers.end() && listed->second.state != "running") {
      end_restarts(context, runtime, kept.kept_name);
    }
  }
  if (Outcome saved = save(context, recipe, journal, UpdatePhase::Kept); !saved) {
    return failed_update(context, runtime, recipe, journal, saved.message());
  }
  // The old containers are stopped and the new ones not yet made, so none of them writes to the
  // volumes during the copy.
  if (copy) {
    Result<PrivateScratchFolder> scratch = PrivateScratchFolder::make(app, kRunFolderPrefix);
    if (!scratch) {
      return failed_update(context, runtime, recipe, journal,
                           "No folder for the copy of the data could be made: " + scratch.message());
    }
    // By reference, since digest and size must land in the journal. They reach the disk together
    // with the Copied phase; before that no new container has run and no digest is needed.
    for (KeptVolume& volume : journal.volumes) {
      write_line(context, "Copying the data of " + volume.name + " ...");
      Result<VolumeCopy> copied = copy_volume(context, scratch->path(), volume.name, volume.snapshot);
      if (!copied) return failed_update(context, runtime, recipe, journal, copied.message());
      volume.digest = copied->digest;
      volume.bytes = copied->bytes;
    }
    if (Outcome saved = save(context, recipe, journal, UpdatePhase::Copied); !saved) {
      return failed_update(context, runtime, recipe, journal, saved.message());
    }
  }
  // Set and saved before the first new container is made, because that container may change the
  // data as soon as it runs. In the other order, an interruption could leave changed data that
  // go_back takes for untouched.
  journal.made = true;
  if (Outcome saved = save(context, recipe, journal, UpdatePhase::Made); !saved) {
    journal.made = false;  // nothing new was made, the data is as it was
    return failed_update(context, runtime, recipe, journal, saved.message());
  }
  for (RunArguments& one : arguments) {
    // Moves the arguments away, which is possible because the label and the container names were
    // put in the journal earlier.
    if (Outcome made = make_container(context, runtime, recipe, std::move(one)); !made) {
      return failed_update(context, runtime, recipe, journal, made.message());
    }
  }
  if (Outcome ready = wait_for_answer(context, runtime, recipe, port); !ready) {
    return failed_update(context, runtime, recipe, journal, ready.message());
  }
  (void)save(context, recipe, journal, UpdatePhase::Done);
  // Waits until the new version has answered, because up to then the noted files must describe the
  // version a way back would return to.
  note_recipe_made(context, recipe);
  write_line(context, recipe.name + " is ready: http://127.0.0.1:" + std::to_string(port) + recipe.open_path);
  (void)write_private_file(running_marker(context.data_folder, recipe.id), "");
  // An app without volumes gets no remark either, as there was no data to leave out.
  const std::string data_kept = copy || volumes.empty() ? "" : " (without its data, which was not copied)";
  const std::uint64_t bytes = kept_bytes(context, runtime, journal);
  const std::string takes = bytes == 0 ? "" : " and takes " + disk_size(bytes) + " on disk";
  write_line(context, recipe.name + " is updated. Its previous version is kept" + data_kept + takes +
                          "; to go back to it: velmo rollback " + recipe.id);
  return port;
}

// Skips containers that do not exist and returns without waiting for the app to answer.
Outcome start_previous_version(CoreContext& context, const Runtime& runtime, const Recipe& recipe) {
  for (const std::string& name : app_containers(recipe)) {
    const auto found = runtime.containers.find(name);
    if (found == runtime.containers.end() || found->second.state == "running") continue;
    write_line(context, "Starting " + label_of_container(recipe, helper_of(recipe, name)) + " with " +
                            runtime.display_name + " ...");
    if (Outcome started = start_container(context, runtime, name); !started) return started;
  }
  return Outcome::success();
}

bool update_unfinished(const CoreContext& context, const Recipe& recipe) {
  Result<std::optional<UpdateJournal>> read = read_journal(context.data_folder, recipe.id);
  // An unreadable journal gives false here; finish_cut_off_update reports that error.
  if (!read || !*read) return false;
  const UpdatePhase phase = (*read)->phase;
  // Leaves the phases in the middle, such as Begun, Kept, Copied, Made and GoingBack.
  return phase != UpdatePhase::Done && phase != UpdatePhase::Failed && phase != UpdatePhase::Held;
}

// false means the current containers stay, either because nothing was unfinished or because the
// update could be completed; true means the old version was started but not yet waited for.
Result<bool> finish_cut_off_update(CoreContext& context, Runtime& runtime, const Recipe& recipe) {
  Result<std::optional<UpdateJournal>> read = read_journal(context.data_folder, recipe.id);
  if (!read) return read.failure();
  if (!*read) return false;
  UpdateJournal journal = std::move(**read);
  switch (journal.phase) {
    case UpdatePhase::Done:
    case UpdatePhase::Failed:
    case UpdatePhase::Held:
      return false;
    default:
      break;
  }
  // Cut off while the new version was being waited for, which answers now: forward.
  if (journal.phase == UpdatePhase::Made) {
    refresh_containers(context, runtime);
    // Open to the Made phase alone. A journal at GoingBack is carried on backwards even if
    // something answers, since part of the old state may already be restored.
    if (app_state(context, recipe, runtime.containers).kind == AppState::Kind::Ready) {
      if (Outcome saved = save(context, recipe, journal, UpdatePhase::Done); !saved) return saved.failure();
      note_recipe_made(context, recipe);
      write_line(context, "An update of " + recipe.name + " did not finish, but its new version answers: the update is "
                          "done. Its previous version is kept; to go back to it: velmo rollback " + recipe.id);
      return false;
    }
  }
  write_line(context, "An update of " + recipe.name + " did not finish; going back to its previous version ...");
  // Unlike in failed_update, the caller's stop still applies. If it ends this half-way, the
  // journal remains unfinished and the next run carries on.
  Outcome back = go_back(context, runtime, recipe, journal, false);
  if (!back) {
    return fail("Going back to the previous version of " + recipe.name + " failed: " + back.message() + "\n" +
                what_was_kept(context, runtime, recipe, journal));
  }
  settle_after_way_back(context, runtime, recipe, journal, UpdatePhase::Failed, "it was cut off before it finished.");
  // Callers read container names and labels from runtime next, so the list must show the old
  // version.
  refresh_containers(context, runtime);
  return true;
}

void note_recipe_made(const CoreContext& context, const Recipe& recipe) {
  if (recipe.built_in) return;
  const std::filesystem::path recipes = recipes_folder(context.data_folder);
  const std::filesystem::path app = app_folder(context.data_folder, recipe.id);
  // For an app with the id "notes", notes.yaml is noted as recipe.yaml and notes.from as
  // recipe.from.
  for (const auto& [from, to] : {std::pair{std::string(".yaml"), kMadeRecipe}, std::pair{std::string(".from"), kMadeSource}}) {
    const ReadAttempt source = read_file_if_exists(recipes / (recipe.id + from));
    const ReadAttempt noted = read_file_if_exists(app / std::string(to));
    // A source that exists but cannot be read says nothing new, so the earlier note stays.
    if (source.status == ReadStatus::Failed) continue;
    if (source.status == ReadStatus::Missing) {
      std::error_code ignored;
      // Without a source, an old note would describe a file that is gone, so it is removed.
      if (noted.status != ReadStatus::Missing) std::filesystem::remove(app / std::string(to), ignored);
      continue;
    }
    if (noted.status == ReadStatus::Read && noted.text == source.text) continue;
    (void)write_file_atomically(app / std::string(to), app / (std::string(to) + ".next"), source.text);
  }
}

Result<std::uint16_t> rollback_app(CoreContext& context, const Recipe& recipe) {
  Result<Runtime> detected = ensure_runtime(context);
  if (!detected) return detected.failure();
  Runtime runtime = std::move(detected).value();
  // Taken before the journal is read, so that a start or update of the same app cannot change it
  // in between.
  Result<AppLock> lock = lock_app(context, recipe, &runtime);
  if (!lock) return lock.failure();
  Result<bool> went_back = finish_cut_off_update(context, runtime, recipe);
  if (!went_back) return went_back.failure();
  Result<std::optional<UpdateJournal>> read = read_journal(context.data_folder, recipe.id);
  if (!read) return read.failure();
  if (*went_back) {
    // An update that had not finished is undone: that is the way back.
    const std::uint16_t port = app_port(context.data_folder, recipe);
    // finish_cut_off_update went back without waiting, so the wait is done here.
    if (Outcome ready = wait_for_answer(context, runtime, recipe, port); !ready) return ready.failure();
    write_line(context, recipe.name + " is ready: http://127.0.0.1:" + std::to_string(port) + recipe.open_path);
    (void)write_private_file(running_marker(context.data_folder, recipe.id), "");
    write_line(context, recipe.name + " is back at its previous version: its update had not finished.");
    return port;
  }
  // Failed and Held journals were emptied when they were settled, so they have nothing to go back
  // to.
  if (!*read || (*read)->phase != UpdatePhase::Done) return fail(recipe.name + " has no previous version kept.");
  UpdateJournal journal = std::move(**read);
  bool data_copied = false;
  // Worked out now, because settle_after_way_back empties the list of volumes before the closing
  // message needs it.
  for (const KeptVolume& volume : journal.volumes) data_copied = data_copied || !volume.snapshot.empty();
  // Read before settle_after_way_back, which clears the texts kept beside the journal.
  const std::optional<std::string> old_recipe = kept_beside_journal(context.data_folder, recipe.id, kKeptRecipe);
  const std::optional<std::string> old_source = kept_beside_journal(context.data_folder, recipe.id, kKeptSource);
  write_line(context, "Going back to the previous version of " + recipe.name + " ...");
  Outcome back = go_back(context, runtime, recipe, journal);
  if (!back) {
    return fail("Going back to the previous version of " + recipe.name + " failed: " + back.message() + "\n" +
                what_was_kept(context, runtime, recipe, journal));
  }
  bool recipe_back = false;
  if (!recipe.built_in && old_recipe) {
    // A recipe that cannot be written does not fail the rollback: the old containers already run,
    // and the version is held instead.
    recipe_back = write_recipe_file(context.data_folder, recipe.id, *old_recipe).ok();
    if (recipe_back) {
      // The recorded source belongs to the newer recipe. It is dropped first, so that an old
      // recipe without a source does not keep the wrong one.
      drop_source(context.data_folder, recipe.id);
      if (old_source) {
        const std::vector<std::string> lines = split_lines(*old_source);
        // Only the first line of the old source text is handed on, together with the old recipe.
        if (!lines.empty()) (void)record_source(context.data_folder, recipe.id, lines.front(), *old_recipe);
      }
      const std::filesystem::path app = app_folder(context.data_folder, recipe.id);
      (void)write_file_atomically(app / std::string(kMadeRecipe), app / (std::string(kMadeRecipe) + ".next"), *old_recipe);
      std::error_code ignored;
      if (old_source) {
        (void)write_file_atomically(app / std::string(kMadeSource), app / (std::string(kMadeSource) + ".next"), *old_source);
      } else {
        // With no old source, the noted one must go as well, or the next update would keep it as
        // belonging to this recipe.
        std::filesystem::remove(app / std::string(kMadeSource), ignored);
      }
    }
  }
  // Held, with the label unchanged, makes the next start stay at this version instead of updating
  // to the one just left.
  settle_after_way_back(context, runtime, recipe, journal, UpdatePhase::Held, "");
  // With the old recipe in place again there is no newer version to hold back, so the mark is
  // dropped.
  if (recipe_back) (void)drop_journal(context.data_folder, recipe.id);
  const std::uint16_t port = app_port(context.data_folder, recipe);
  write_line(context, recipe.name + " is ready: http://127.0.0.1:" + std::to_string(port) + recipe.open_path);
  (void)write_private_file(running_marker(context.data_folder, recipe.id), "");
  const std::string data = data_copied ? "its settings and data as they were before the update"
                                       : "its settings as they were before the update (its data was not copied, so it "
                                         "stays as the new version left it)";
  write_line(context, recipe.name + " is back at its previous version, with " + data + "." +
                          (recipe_back ? " Its previous recipe is back too."
                                       : " It stays there until: velmo start " + recipe.id + " --update"));
  return port;
}

// Also drops a Failed or Held journal, which names no volumes and gives 0; the memory of that
// update goes with it.
Result<std::uint64_t> let_go_previous_version(CoreContext& context, const Runtime& given, const Recipe& recipe) {
  // drop_kept needs a Runtime it may change, and the caller's is const.
  Runtime runtime = given;
  Result<std::optional<UpdateJournal>> read = read_journal(context.data_folder, recipe.id);
  if (!read) return read.failure();
  if (!*read) return std::uint64_t{0};
  std::uint64_t bytes = 0;
  // Summed before the journal is dropped. It counts the snapshots alone, while kept_bytes adds
  // images too, so the figure can be smaller than the one shown after the update.
  for (const KeptVolume& volume : (*read)->volumes) bytes += volume.bytes;
  if (Outcome dropped = drop_kept(context, runtime, recipe, **read); !dropped) return dropped.failure();
  return bytes;
}

}  // namespace velmo
