/*
 * Brings Podman's machine up before containers are used. A container listing first decides whether
 * there is anything to do; if Podman reports that it is not running, the machine list decides
 * whether a machine has to be created before one is started. The create and start commands run
 * attached to the console, and the first one that fails ends the work with its message.
 */
#include "containers/podman_machine.h"

#include <chrono>
#include <variant>

#include "base/text.h"
#include "containers/runtime.h"

namespace velmo {

namespace {

// Podman shows its own progress and may ask questions, so it gets the console.
Outcome run_podman_attached(ProgramRunner& runner, const std::vector<std::string>& arguments,
                            const std::string& what) {
  const RunResult<std::optional<std::int32_t>> run =
      runner.run_attached("podman", arguments, {}, OutputMode::Interactive);
  const std::string command = "\"podman " + join(arguments, " ") + "\" failed";
  if (!run.ok()) return fail(what + ": " + command + " (" + run.error().text() + ").");
  // An optional without a value compares unequal to 0, so a run that gives no exit code counts as
  // failed too.
  if (run.value() != 0) return fail(what + ": " + command + "; see the output above.");
  return Outcome::success();
}

// True when "machine list" ran and named no machine; a failed or unreadable list is never
// taken for an absent machine.
bool machine_is_absent(ProgramRunner& runner) {
  const RunResult<CapturedOutput> run =
      runner.run_captured("podman", {"machine", "list", "--format", "{{.Name}}"}, std::chrono::seconds(15));
  return run.ok() && run.value().exit_code == 0 && trim(run.value().stdout_text).empty();
}

}  // namespace

Result<bool> prepare_podman_machine(ProgramRunner& runner, bool first_use, const ProgressWriter& progress) {
  const auto listing = list_containers(runner, "podman");
  const auto* failure = std::get_if<ListingFailure>(&listing);
  // get_if gives null when the listing holds no failure, so the null test has to come before kind
  // is read.
  if (failure == nullptr || failure->kind != ListingFailure::Kind::NotRunning) return false;

  if (machine_is_absent(runner)) {
    if (!first_use) {
      return fail(
          "Podman's machine is gone, and with it the apps and their data. Run: velmo setup\n"
          "  Nothing was created in its place. \"velmo setup\" makes a new machine; the apps then start empty.");
    }
    progress("Setting up Podman for its first use. This downloads its system once ...");
    const Outcome init = run_podman_attached(runner, {"machine", "init"}, "Podman could not be set up");
    if (!init) return init.failure();
  }
  progress("Starting Podman ...");
  // Reached with a new machine as well as with an existing one that is stopped, since "machine
  // init" alone does not start it.
  const Outcome start = run_podman_attached(runner, {"machine", "start"}, "Podman could not be started");
  if (!start) return start.failure();
  return true;
}

}  // namespace velmo
