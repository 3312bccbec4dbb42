// An update is a transaction. When a start finds a container of the app made from another
// recipe or other settings, the old containers are stopped and kept under another name, the
// data volumes are copied into snapshot volumes (Podman), and a journal
// (containers/update_journal.h) records each phase before the new containers are made. The
// new version answers: the update is done and the old version stays kept until the next
// update, a remove, or a rollback. It fails (ends at once, does not answer in time, its run
// fails, the wait is stopped): the new containers go, the data is put back, the old
// containers take their names again and are started and waited for. A way back that fails
// deletes nothing and names what it kept. Everything here runs under the app's lock, on the
// calling thread, and writes its progress to the context's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "containers/run_arguments.h"
#include "containers/runtime.h"
#include "containers/start_app.h"
#include "context/context.h"
#include "platform/files.h"
#include "recipe/recipe.h"

namespace velmo {

// One digest of the recipe labels of all the app's new containers: the version an update
// goes to, as the journal remembers it.
std::string update_label(const std::vector<RunArguments>& arguments);

enum class UpdateChoice {
  None,          // no container differs: the start flow as it is
  Update,        // the transaction
  KeepPrevious,  // the old containers are started as they are
};

// Whether the start is an update, by the containers' labels and the journal: a label whose
// update failed is tried again only with retry_failed_update ("The last update of {name}
// failed: {reason} Trying it again ..."), one the user went back from only with update_held
// or under another version of Velmo; otherwise the old version starts, with a line that says
// why. Right after a cut-off update was undone (went_back_now) the old version starts.
UpdateChoice choose_update(CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                           const std::vector<RunArguments>& arguments, const StartOptions& options,
                           bool went_back_now);

// The transaction, from the new images to the ready line and
// "{name} is updated. Its previous version is kept and takes {size} on disk; to go back to it: velmo rollback {id}".
// A refusal before anything changed: "{label} was not updated and stays as it was. {message}"
// (image), "{name} was not updated: ..." (disk room, Docker's data copy, the journal). A
// failure after: "The update of {name} failed: {reason}\n{name} runs as before, ...", or
// with the way back's own failure and what was kept.
Result<std::uint16_t> update_app(CoreContext& context, Runtime& runtime, const Recipe& recipe,
                                 std::vector<RunArguments> arguments, std::uint16_t port,
                                 const ReadAttempt& settings_before, const StartOptions& options);

// Starts the app's containers as they are ("Starting {label} with {Runtime} ..." for each that
// does not run).
Outcome start_previous_version(CoreContext& context, const Runtime& runtime, const Recipe& recipe);

// A journal left in the middle of an update or of a way back: writes "An update of {name} was
// cut off; going back to its previous version ...", goes back and lists the runtime's
// containers again. true when it went back; a failed way back is the failure.
Result<bool> finish_cut_off_update(CoreContext& context, Runtime& runtime, const Recipe& recipe);

// Whether the journal stops in the middle of an update or of a way back, so that the app's
// next command must finish it even when the app seems to answer.
bool update_unfinished(const CoreContext& context, const Recipe& recipe);

// For an added app, its recipe file (and ".from") as "apps/{id}/recipe.yaml" (and
// "recipe.from"): the recipe its containers were made from, which an update keeps for the way
// back. Built-in recipes come with Velmo. Failures are ignored: only a later rollback misses it.
void note_recipe_made(const CoreContext& context, const Recipe& recipe);

// velmo rollback: back to the kept version, with the way back's checks and messages. For an
// added app whose old recipe is kept, the recipe goes back too; otherwise the version the
// user went back from is held (see choose_update). "{name} has no previous version kept." when
// there is none.
Result<std::uint16_t> rollback_app(CoreContext& context, const Recipe& recipe);

// Bytes as format_size writes them, below a megabyte "less than 1 MB".
std::string disk_size(std::uint64_t bytes);

// Lets the kept version go: its containers, its snapshot volumes and the journal. Gives the
// bytes it held (as far as known); with nothing kept, 0.
Result<std::uint64_t> let_go_previous_version(CoreContext& context, const Runtime& runtime, const Recipe& recipe);

}  // namespace velmo
