/*
 * Drives the Podman setup steps, the WSL hint and the commands setup and doctor against a fake
 * runner, so no real podman, docker, winget or wsl is started. Each test queues answers under
 * exact command lines, runs the code, then compares messages, written lines and the calls made.
 * Several answers queued for one command line are used up in the order they were queued, so a test
 * spells out the sequence of probes it expects. Setup looks for a running runtime, checks whether
 * Podman is installed, installs it or prepares its machine where the system calls for that, and
 * looks again. A changed number or order of probes therefore breaks many tests at once.
 */
#include "commands/setup_doctor.h"
#include "containers/podman_machine.h"

#include <gtest/gtest.h>

#include "commands/command_handlers.h"
#include "platform/user.h"
#include "site.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// This listing doubles as the probe for Podman's condition. Exit code 0 means it runs, exit code
// 125 in these tests means it is installed but cannot list, and program_not_found means it is
// absent. The \t is a real tab character inside the argument, so the code under test must pass
// tabs too.
const std::string kPodmanPs = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";
const std::string kDockerPs = "docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";
// Asked only after the container listing has ended with an error code; blank output counts as no
// machine.
const std::string kMachineList = "podman machine list --format {{.Name}}";
const std::string kWinget =
    "winget install --exact --id RedHat.Podman --accept-source-agreements --accept-package-agreements";
// The hint when "wsl --status" succeeds: WSL is there, so the text points at the firmware instead.
// It starts with a line break and two spaces so that it can be appended directly to a failure
// message.
const std::string kWslAnswers =
    "\n  If the output above mentions virtualization, turn it on in the computer's firmware settings (BIOS or "
    "UEFI). Then restart the computer and run \"velmo setup\" again. Help: " +
    site::kHelpPage;
// The hint when "wsl --status" exits with an error or cannot be run.
const std::string kWslMissing =
    "\n  Windows' Linux subsystem (WSL), which Podman needs, is not ready. Open PowerShell as administrator and "
    "run: wsl --install\n  Then restart the computer and run \"velmo setup\" again, or press \"Set up Podman\" in "
    "the Velmo window.";
// The refusal when a machine that was in use before is no longer listed. A new machine would start
// empty, so the user has to ask for it by running setup.
const std::string kGone =
    "Podman's machine is gone, and with it the apps and their data. Run: velmo setup\n"
    "  Nothing was created in its place. \"velmo setup\" makes a new machine; the apps then start empty.";
const std::string kNoRuntime =
    "No usable container runtime was found.\n  Podman is not installed.\n  Docker is not installed.\n"
    "Set it up with: velmo setup";

// ---- prepare_podman_machine ----

class PrepareMachine : public ::testing::Test {
 protected:
  // Calls the step directly, without the setup command around it, and collects the progress lines
  // instead of writing them. The value is true when a machine was started and false when there was
  // nothing to do.
  Result<bool> prepare(bool first_use) {
    return prepare_podman_machine(runner, first_use, [this](const std::string& line) { progress.push_back(line); });
  }
  FakeRunner runner;
  std::vector<std::string> progress;
};

// Three answers end the step after one probe: a working listing, a missing program and a timeout.
// None of them shows an installed Podman whose machine is down, so the machine list is not even
// asked for.
TEST_F(PrepareMachine, NothingToDoUnlessPodmanListsWithAnError) {
  runner.reply(kPodmanPs, "");
  runner.reply_error(kPodmanPs, RunError::program_not_found());
  runner.reply_error(kPodmanPs, RunError::no_answer_in_time());
  for (int i = 0; i < 3; ++i) {
    const Result<bool> prepared = prepare(true);
    ASSERT_TRUE(prepared.ok());
    EXPECT_FALSE(prepared.value());
  }
  EXPECT_EQ(runner.command_lines(), (std::vector<std::string>(3, kPodmanPs)));
  EXPECT_TRUE(progress.empty());
}

// The full first-use path has four calls: container listing, machine list, init, start. The
// machine list answers with blank lines, which must not be taken for a machine's name.
TEST_F(PrepareMachine, FirstUseWithoutMachineInitialisesAndStarts) {
  runner.reply(kPodmanPs, "", 125);
  runner.reply(kMachineList, "\n  \n");
  runner.reply_attached("podman machine init", 0);
  runner.reply_attached("podman machine start", 0);
  const Result<bool> prepared = prepare(true);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  EXPECT_TRUE(prepared.value());
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "Setting up Podman for its first use. This downloads its system once ...",
                          "Starting Podman ..."}));
  // Index 1 is the machine list, which may take 15 seconds; 2 and 3 are init and start. Those two
  // run attached and interactive, so their own output reaches the user, which is why failure
  // messages can say "see the output above".
  const std::vector<RunnerCall> calls = runner.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].time_limit, std::chrono::seconds(15));
  for (int i : {2, 3}) {
    EXPECT_TRUE(calls[i].attached);
    EXPECT_EQ(calls[i].mode, OutputMode::Interactive);
    EXPECT_TRUE(calls[i].environment.empty());
  }
}

// Same answers as on first use, but first_use is false. The step must stop after the two
// questions: running init here would hide the loss of the apps' data behind a fresh, empty
// machine.
TEST_F(PrepareMachine, LaterUseRefusesToReplaceAVanishedMachine) {
  runner.reply(kPodmanPs, "", 125);
  runner.reply(kMachineList, "");
  const Result<bool> prepared = prepare(false);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.message(), kGone);
  EXPECT_EQ(runner.command_lines(), (std::vector<std::string>{kPodmanPs, kMachineList}));
}

// Three rounds: a listed machine, a machine list that exits with 125, and one that times out. A
// list that fails does not prove that the machine is gone, so init must not run; starting is tried
// instead.
TEST_F(PrepareMachine, AListedOrUnlistableMachineIsOnlyStarted) {
  runner.reply(kPodmanPs, "", 125);
  runner.reply(kMachineList, "podman-machine-default\n");
  runner.reply(kPodmanPs, "", 125);
  runner.reply(kMachineList, "", 125);
  runner.reply(kPodmanPs, "", 125);
  runner.reply_error(kMachineList, RunError::no_answer_in_time());
  // A standing answer, since start runs once in each of the three rounds. The last member is the
  // exit code of an attached run.
  runner.always("podman machine start", FakeRunner::Reply{std::nullopt, {}, 0});
  for (int i = 0; i < 3; ++i) {
    const Result<bool> prepared = prepare(true);
    ASSERT_TRUE(prepared.ok()) << prepared.message();
    EXPECT_TRUE(prepared.value());
  }
  for (const std::string& line : runner.command_lines()) EXPECT_NE(line, "podman machine init");
  EXPECT_EQ(progress, std::vector<std::string>(3, "Starting Podman ..."));
}

// A step that could not be run gives its reason in brackets, while one that ran and failed refers
// to the output above. An attached run without an exit code, as in the third case, counts as
// failed too.
TEST_F(PrepareMachine, FailureMessagesOfTheAttachedSteps) {
  struct Case {
    std::optional<RunError> init_error;
    std::optional<std::int32_t> init_exit;
    std::optional<RunError> start_error;
    std::optional<std::int32_t> start_exit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {RunError::program_not_found(), 0, std::nullopt, 0,
       "Podman could not be set up: \"podman machine init\" failed (the program was not found)."},
      {std::nullopt, 125, std::nullopt, 0,
       "Podman could not be set up: \"podman machine init\" failed; see the output above."},
      {std::nullopt, 0, std::nullopt, std::nullopt,
       "Podman could not be started: \"podman machine start\" failed; see the output above."},
      {std::nullopt, 0, RunError::failed("Permission denied"), 0,
       "Podman could not be started: \"podman machine start\" failed (Permission denied)."},
  };
  // Each case gets its own runner, because a failed init leaves the answer queued for start unused
  // and it would leak into the next case.
  for (const Case& c : cases) {
    FakeRunner fresh;
    fresh.reply(kPodmanPs, "", 125);
    fresh.reply(kMachineList, "");
    if (c.init_error) fresh.reply_error("podman machine init", *c.init_error);
    else fresh.reply_attached("podman machine init", c.init_exit);
    if (c.start_error) fresh.reply_error("podman machine start", *c.start_error);
    else fresh.reply_attached("podman machine start", c.start_exit);
    const Result<bool> prepared = prepare_podman_machine(fresh, true, [](const std::string&) {});
    ASSERT_FALSE(prepared.ok()) << c.expected;
    EXPECT_EQ(prepared.message(), c.expected);
  }
}

// ---- wsl_hint ----

TEST(WslHint, EmptyOffWindowsWithoutRunningAnything) {
  TempFolder data;
  FakeWorld world;
  // The system name comes from the context and not from the machine the tests run on, so each
  // branch can be tested anywhere.
  EXPECT_EQ(wsl_hint(world.context(data.path(), "linux")), "");
  EXPECT_EQ(wsl_hint(world.context(data.path(), "macos")), "");
  EXPECT_TRUE(world.runner.calls().empty());
}

// The three calls use up the three answers in turn: success gives the firmware hint, while exit
// code 1 and a missing program both give the text on installing WSL. The output of "wsl --status"
// does not matter, only whether it succeeded.
TEST(WslHint, OnWindowsByWhetherWslAnswers) {
  TempFolder data;
  FakeWorld world;
  world.runner.reply("wsl --status", "Default Distribution: Ubuntu\n", 0);
  world.runner.reply("wsl --status", "", 1);
  world.runner.reply_error("wsl --status", RunError::program_not_found());
  const CoreContext context = world.context(data.path(), "windows");
  EXPECT_EQ(wsl_hint(context), kWslAnswers);
  EXPECT_EQ(wsl_hint(context), kWslMissing);
  EXPECT_EQ(wsl_hint(context), kWslMissing);
  EXPECT_EQ(world.runner.calls()[0].time_limit, std::chrono::seconds(20));
}

// ---- setup ----

class Setup : public ::testing::Test {
 protected:
  // Adds one recipe to a catalogue that starts empty. Its id, n8n, is the app that the ready line
  // names in the tests below.
  CoreContext context(const std::string& system_name) {
    CoreContext made = world.context(data.path(), system_name);
    Recipe first;
    first.id = "n8n";
    first.built_in = true;
    made.catalogue.recipes.push_back(first);
    return made;
  }
  // Goes through the dispatcher, so the word "setup" must also be routed to its handler.
  Outcome setup(const std::string& system_name) {
    CoreContext made = context(system_name);
    return dispatch_command(made, {"setup"});
  }
  // Queues the three probes setup makes when neither program exists: Podman and Docker while
  // looking for a running runtime, then Podman again to see whether it is installed at all.
  void nothing_installed() {
    world.runner.reply_error(kPodmanPs, RunError::program_not_found());
    world.runner.reply_error(kDockerPs, RunError::program_not_found());
    world.runner.reply_error(kPodmanPs, RunError::program_not_found());
  }
  TempFolder data;
  FakeWorld world;
};

// Once Podman lists, Docker is not asked and the machine is not looked at, even on Windows.
TEST_F(Setup, RunningPodmanNeedsNothing) {
  world.runner.reply(kPodmanPs, "");
  const Outcome outcome = setup("windows");
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(world.output.text(), "Podman is running. Nothing to set up.\n");
  EXPECT_EQ(world.runner.command_lines(), std::vector<std::string>{kPodmanPs});
}

// Podman is installed but down here, yet a running Docker is enough, so Podman's machine is left
// alone.
TEST_F(Setup, RunningDockerNeedsNothingEither) {
  world.runner.reply(kPodmanPs, "", 125);
  world.runner.reply(kDockerPs, "");
  ASSERT_TRUE(setup("macos").ok());
  EXPECT_EQ(world.output.text(), "Docker is running. Nothing to set up.\n");
}

// Both cases share one world. This works because every run uses up exactly the three answers
// queued for it, leaving none for the next. Off Windows nothing is installed for the user; the
// instructions are the failure message, and nothing is written as output.
TEST_F(Setup, MissingPodmanOffWindowsSaysHowToInstallIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"macos", "Podman is not installed. Install it with its installer from https://podman.io (or: brew install "
                "podman), then run: velmo setup"},
      {"linux", "Podman is not installed. Install it with your system's package manager (Ubuntu and Debian: sudo "
                "apt install podman; Fedora: sudo dnf install podman), then run: velmo setup"}};
  for (const auto& [system_name, expected] : cases) {
    nothing_installed();
    const Outcome outcome = setup(system_name);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.message(), expected);
  }
  EXPECT_EQ(world.output.text(), "");
}

// Podman is listed four times: while looking for a runtime, to see whether it is installed, inside
// prepare_podman_machine, and after the start to confirm that it now answers. The ready line
// depends on that last listing.
TEST_F(Setup, StoppedMachineIsStartedThenTheReadyLine) {
  world.runner.reply(kPodmanPs, "", 125);
  world.runner.reply(kDockerPs, "", 1);
  world.runner.reply(kPodmanPs, "", 125);  // runtime_installed
  world.runner.reply(kPodmanPs, "", 125);  // prepare_podman_machine
  world.runner.reply(kMachineList, "podman-machine-default\n");
  world.runner.reply_attached("podman machine start", 0);
  world.runner.reply(kPodmanPs, "");
  const Outcome outcome = setup("macos");
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  EXPECT_EQ(world.output.text(), "Starting Podman ...\nPodman is ready. Start an app with: velmo start n8n\n");
}

// On Linux setup goes from the installed check straight to a second search for a runtime, without
// any machine command. The message quotes the second search's error, "still not", and not the
// outdated one from the first.
TEST_F(Setup, LinuxWithPodmanPreparesNoMachine) {
  world.runner.reply(kPodmanPs, "", 125, "Error: cannot reach the service\n");
  world.runner.reply_error(kDockerPs, RunError::program_not_found());
  world.runner.reply(kPodmanPs, "", 125);
  world.runner.reply(kPodmanPs, "", 125, "Error: still not\n");
  world.runner.reply_error(kDockerPs, RunError::program_not_found());
  const Outcome outcome = setup("linux");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.message(),
            "No usable container runtime was found.\n  Podman is installed but not running. Start its service with: " +
                podman_service_command(running_as_superuser()) + "\n    It said: Error: still not\n"
                "  Docker is not installed.\nStart it and try again.");
  for (const std::string& line : world.runner.command_lines()) EXPECT_FALSE(line.starts_with("podman machine"));
}

// Init ends with 1, so the step's message comes first and the hint follows. As "wsl --status"
// fails too, it is the text on installing WSL. No "Starting Podman ..." line may appear, because
// start is not reached after a failed init.
TEST_F(Setup, MachineFailureDuringSetupCarriesTheWslHint) {
  world.runner.reply(kPodmanPs, "", 125);
  world.runner.reply_error(kDockerPs, RunError::program_not_found());
  // Answers every listing after the first, here the installed check and the one in
  // prepare_podman_machine.
  world.runner.always(kPodmanPs, FakeRunner::Reply{std::nullopt, {"", "", 125}, std::nullopt});
  world.runner.reply(kMachineList, "");
  world.runner.reply_attached("podman machine init", 1);
  world.runner.reply("wsl --status", "", 1);
  const Outcome outcome = setup("windows");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.message(),
            "Podman could not be set up: \"podman machine init\" failed; see the output above." + kWslMissing);
  EXPECT_EQ(world.output.text(),
            "Setting up Podman for its first use. This downloads its system once ...\n");
}

// The longest path: install, check that Podman is now found, create the machine, start it and list
// again. The last listing shows a container that is merely created; a listing that succeeds is
// enough, whatever it contains.
TEST_F(Setup, WindowsInstallsPodmanWithWinget) {
  nothing_installed();
  world.runner.reply_attached(kWinget, 0);
  world.runner.reply(kPodmanPs, "", 125);  // runtime_installed after winget
  world.runner.reply(kPodmanPs, "", 125);  // prepare_podman_machine
  world.runner.reply(kMachineList, "");
  world.runner.reply_attached("podman machine init", 0);
  world.runner.reply_attached("podman machine start", 0);
  world.runner.reply(kPodmanPs, "vantro-n8n\tcreated\t\n");
  const Outcome outcome = setup("windows");
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  EXPECT_EQ(world.output.lines(),
            (std::vector<std::string>{
                "Installing Podman. This accepts the terms of the installer's package lists and of Podman for you. "
                "Your computer may ask for permission ...",
                "Setting up Podman for its first use. This downloads its system once ...", "Starting Podman ...",
                "Podman is ready. Start an app with: velmo start n8n"}));
  // Calls 0 to 2 are the probes of nothing_installed, so winget is call 3. It must be attached so
  // that the user can answer what it asks.
  const RunnerCall winget = world.runner.calls()[3];
  EXPECT_EQ(winget.command_line(), kWinget);
  EXPECT_TRUE(winget.attached);
  EXPECT_EQ(winget.mode, OutputMode::Interactive);
}

// A missing winget, or a Podman not found after a successful install, has its own advice and
// carries no WSL hint. The other failures share one message plus the hint. Unlike the machine
// steps, a run error such as "Access is denied." is not quoted.
TEST_F(Setup, WingetFailures) {
  struct Case {
    std::optional<RunError> error;
    std::optional<std::int32_t> exit_code;
    bool podman_found_after;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {RunError::program_not_found(), 0, false,
       "\"winget\" is not on this computer. Install Podman from https://podman.io and run: velmo setup"},
      {std::nullopt, 0, false,
       "Podman was installed but is not found yet. Open a new terminal and run: velmo setup"},
      {std::nullopt, 1, false,
       "Podman could not be installed: \"" + kWinget + "\" failed; see the output above." + kWslAnswers},
      {std::nullopt, std::nullopt, false,
       "Podman could not be installed: \"" + kWinget + "\" failed; see the output above." + kWslAnswers},
      {RunError::failed("Access is denied."), 0, false,
       "Podman could not be installed: \"" + kWinget + "\" failed; see the output above." + kWslAnswers},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    FakeWorld fresh;
    fresh.runner.reply_error(kPodmanPs, RunError::program_not_found());
    fresh.runner.reply_error(kDockerPs, RunError::program_not_found());
    fresh.runner.reply_error(kPodmanPs, RunError::program_not_found());
    if (c.error) fresh.runner.reply_error(kWinget, *c.error);
    else fresh.runner.reply_attached(kWinget, c.exit_code);
    // Used once the queued listings are gone, so Podman stays missing after winget as well.
    fresh.runner.always(kPodmanPs, FakeRunner::Reply{RunError::program_not_found(), {}, std::nullopt});
    // Queued for every case, though the first two end without asking for it.
    fresh.runner.reply("wsl --status", "", 0);
    CoreContext made = fresh.context(folder.path(), "windows");
    // Qualified because the fixture's own setup() hides the command handler of the same name.
    const Outcome outcome = velmo::setup(made, {"setup"});
    ASSERT_FALSE(outcome.ok()) << c.expected;
    EXPECT_EQ(outcome.message(), c.expected);
  }
}

// ---- doctor ----

class Doctor : public ::testing::Test {
 protected:
  // The first built_in recipes are marked as built in and the rest count as added: context(4, 2)
  // gives app0 to app3 built in, app4 and app5 added.
  CoreContext context(int built_in, int added) {
    CoreContext made = world.context(data.path());
    for (int i = 0; i < built_in + added; ++i) {
      Recipe recipe;
      recipe.id = "app" + std::to_string(i);
      recipe.built_in = i < built_in;
      made.catalogue.recipes.push_back(recipe);
    }
    return made;
  }
  TempFolder data;
  FakeWorld world;
};

// The version text is trimmed: the answer has leading spaces and two line breaks, the expected
// line has neither. Call 0 is the listing that found Podman, so the version question is call 1.
TEST_F(Doctor, ReportsDataRecipesAndTheRuntimeVersion) {
  world.runner.reply(kPodmanPs, "");
  world.runner.reply("podman --version", "  podman version 4.3.1\n\n", 0);
  CoreContext made = context(4, 0);
  const Outcome outcome = dispatch_command(made, {"doctor"});
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  EXPECT_EQ(world.output.lines(),
            (std::vector<std::string>{"Data:    " + data.path().string(), "Recipes: 4 built in",
                                      "Runtime: Podman (podman version 4.3.1)"}));
  EXPECT_EQ(world.runner.calls()[1].time_limit, std::chrono::seconds(15));
}

// Docker's version exits with 3 but its output is still shown. The part about added recipes
// appears here, with two of them, and is left out when there are none.
TEST_F(Doctor, CountsAddedRecipesAndTakesTheVersionWhateverTheExitCode) {
  world.runner.reply(kPodmanPs, "", 125);
  world.runner.reply(kDockerPs, "");
  world.runner.reply("docker --version", "Docker version 24.0.5\n", 3);
  CoreContext made = context(4, 2);
  ASSERT_TRUE(doctor(made, {"doctor"}).ok());
  EXPECT_EQ(world.output.lines()[1], "Recipes: 4 built in, 2 added on this computer");
  EXPECT_EQ(world.output.lines()[2], "Runtime: Docker (Docker version 24.0.5)");
}

// The version is a detail: a timeout leaves the brackets empty and the command still succeeds,
// because the listing has already shown that Podman runs.
TEST_F(Doctor, VersionThatCannotRunIsEmpty) {
  world.runner.reply(kPodmanPs, "");
  world.runner.reply_error("podman --version", RunError::no_answer_in_time());
  CoreContext made = context(4, 0);
  ASSERT_TRUE(doctor(made, {"doctor"}).ok());
  EXPECT_EQ(world.output.lines()[2], "Runtime: Podman ()");
}

// The data folder and recipe count are written before the runtime is looked for, so the user gets
// them even when the command fails.
TEST_F(Doctor, WithoutRuntimeWritesTheFirstLinesThenFails) {
  world.runner.reply_error(kPodmanPs, RunError::program_not_found());
  world.runner.reply_error(kDockerPs, RunError::program_not_found());
  CoreContext made = context(4, 0);
  const Outcome outcome = doctor(made, {"doctor"});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.message(), kNoRuntime);
  EXPECT_EQ(world.output.lines(),
            (std::vector<std::string>{"Data:    " + data.path().string(), "Recipes: 4 built in"}));
}

}  // namespace
}  // namespace velmo::testing
