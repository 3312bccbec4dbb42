/*
 * Brings a container runtime up and reports on the one in use. Setup goes from the cheapest step
 * to the dearest: it stops if a runtime already answers, installs Podman only where it is missing,
 * prepares Podman's machine outside Linux, and then detects again, since only that last answer
 * decides success. Doctor changes nothing; it writes what it learns line by line. Every outside
 * program goes through context.runner.
 */
#include "commands/setup_doctor.h"

#include <chrono>
#include <variant>

#include "base/text.h"
#include "commands/command_handlers.h"
#include "containers/podman_machine.h"
#include "containers/runtime.h"
#include "site.h"

namespace velmo {

namespace {

const std::vector<std::string> kWingetArguments = {
    "install", "--exact", "--id", "RedHat.Podman", "--accept-source-agreements", "--accept-package-agreements"};

// Every system but macOS gets the package manager text; setup does not call this on Windows, where
// winget does the installing.
std::string podman_missing_text(System system) {
  if (system == System::Macos) {
    return "Podman is not installed. Install it with its installer from " + site::kPodmanSite +
           " (or: brew install podman), then run: velmo setup";
  }
  return "Podman is not installed. Install it with your system's package manager (Ubuntu and Debian: sudo apt "
         "install podman; Fedora: sudo dnf install podman), then run: velmo setup";
}

Outcome install_podman_with_winget(CoreContext& context) {
  write_line(context,
             "Installing Podman. This accepts the terms of the installer's package lists and of Podman for you. "
             "Your computer may ask for permission ...");
  const RunResult<std::optional<std::int32_t>> run =
      context.runner->run_attached("winget", kWingetArguments, {}, OutputMode::Interactive);
  // Without winget there is no output above to point to, so this case has its own message. Other
  // errors fall through to the general one.
  if (!run.ok() && run.error().kind == RunError::Kind::ProgramNotFound) {
    return fail("\"winget\" is not on this computer. Install Podman from " + site::kPodmanSite +
                " and run: velmo setup");
  }
  // A run that ended without an exit code holds no value, which is not equal to 0, and so counts
  // as failed.
  if (run.ok() && run.value() == 0) {
    // A program installed just now can be missing from the search path this process inherited when
    // it began, hence the advice to open a new terminal.
    if (!runtime_installed(*context.runner, "podman")) {
      return fail("Podman was installed but is not found yet. Open a new terminal and run: velmo setup");
    }
    return Outcome::success();
  }
  return fail("Podman could not be installed: \"winget " + join(kWingetArguments, " ") +
              "\" failed; see the output above." + wsl_hint(context));
}

}  // namespace

// A time-out or a missing "wsl" counts like a nonzero exit code: WSL is not ready.
std::string wsl_hint(const CoreContext& context) {
  if (context.system != System::Windows) return {};
  const RunResult<CapturedOutput> run = context.runner->run_captured("wsl", {"--status"}, std::chrono::seconds(20));
  if (run.ok() && run.value().exit_code == 0) {
    return "\n  If the output above mentions virtualization, turn it on in the computer's firmware settings (BIOS "
           "or UEFI). Then restart the computer and run \"velmo setup\" again. Help: " +
           site::kHelpPage;
  }
  return "\n  Windows' Linux subsystem (WSL), which Podman needs, is not ready. Open PowerShell as administrator "
         "and run: wsl --install\n  Then restart the computer and run \"velmo setup\" again, or press \"Set up "
         "Podman\" in the Velmo window.";
}

Outcome setup(CoreContext& context, const Words&) {
  if (const Result<Runtime> runtime = detect_runtime(context); runtime.ok()) {
    write_line(context, runtime->display_name + " is running. Nothing to set up.");
    return Outcome::success();
  }
  // This asks whether Podman is there, not whether it works; a Podman with a stopped machine
  // passes and goes on to the machine step.
  if (!runtime_installed(*context.runner, "podman")) {
    if (context.system != System::Windows) return fail(podman_missing_text(context.system));
    if (const Outcome installed = install_podman_with_winget(context); !installed) return installed;
  }
  if (context.system != System::Linux) {
    // The true marks a first use and allows a new machine to be made; with false a vanished
    // machine is an error.
    const Result<bool> prepared = prepare_podman_machine(
        *context.runner, true, [&context](const std::string& line) { write_line(context, line); });
    if (!prepared.ok()) return fail(prepared.message() + wsl_hint(context));
  }
  const Result<Runtime> runtime = detect_runtime(context);
  if (!runtime.ok()) return runtime.failure();
  // The built-in apps keep the catalogue from being empty; "<app>" only guards the impossible.
  const std::string first_app = context.catalogue.recipes.empty() ? "<app>" : context.catalogue.recipes.front().id;
  write_line(context, runtime->display_name + " is ready. Start an app with: velmo start " + first_app);
  return Outcome::success();
}

// The data and recipe lines are written before the runtime is asked, so they appear even when
// doctor fails.
Outcome doctor(CoreContext& context, const Words&) {
  write_line(context, "Data:    " + context.data_folder.string());
  std::size_t built_in = 0;
  for (const Recipe& recipe : context.catalogue.recipes) built_in += recipe.built_in ? 1 : 0;
  const std::size_t added = context.catalogue.recipes.size() - built_in;
  std::string recipes = "Recipes: " + std::to_string(built_in) + " built in";
  if (added > 0) recipes += ", " + std::to_string(added) + " added on this computer";
  write_line(context, recipes);

  const Result<Runtime> runtime = detect_runtime(context);
  if (!runtime.ok()) return runtime.failure();
  const RunResult<CapturedOutput> run =
      context.runner->run_captured(runtime->program, {"--version"}, std::chrono::seconds(15));
  // The exit code is not looked at. Only a run that failed altogether leaves the version empty,
  // shown as "()".
  const std::string version = run.ok() ? std::string(trim(run.value().stdout_text)) : std::string();
  write_line(context, "Runtime: " + runtime->display_name + " (" + version + ")");
  return Outcome::success();
}

}  // namespace velmo
