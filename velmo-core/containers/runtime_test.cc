/*
 * Checks how listings are parsed, how a runtime is chosen, how a run becomes one message and how
 * Podman's machine is brought up, with scripted replies in place of real programs. FakeRunner
 * finds a reply by the full command line; several replies queued for one line are used up in
 * order, so a test's setup reads as the sequence of calls it expects. command_lines() then shows
 * which programs were asked, and in what order. FakeWorld adds a context with recorded output,
 * sleeps and a stop source, and TempFolder holds the apps' files. Messages are mostly compared
 * whole, so a changed word or line break fails here.
 */
#include "containers/runtime.h"

#include "containers/container_control.h"
#include "containers/runtime_api.h"

#include <gtest/gtest.h>

#include "platform/user.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// The replies are found by this exact text, in which \t is a real tab character. A change to the
// listing's format has to be made here too, or the scripted replies no longer match.
const std::string kPodmanPs = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";
const std::string kDockerPs = "docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";

// ---- the listing ----

struct ListingCase {
  // Becomes the last part of the test's name, where GoogleTest accepts letters, digits and
  // underscores but no spaces.
  const char* name;
  std::string listing;
  // The state and the recipe label are compared, the app label is not: entries leave it empty even
  // where the listing has a vantro.app label. ListingAppLabel covers that field.
  ContainerTable expected;
};

class ListingParse : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingParse, GivesTheTable) {
  const ContainerTable table = parse_container_listing(GetParam().listing);
  // Equal sizes, together with the lookup of each expected name below, rule out surplus containers
  // without a second loop over the table.
  ASSERT_EQ(table.size(), GetParam().expected.size());
  for (const auto& [name, entry] : GetParam().expected) {
    // Asserted before at(), which would throw on a missing name and hide which one it was.
    ASSERT_TRUE(table.count(name)) << name;
    EXPECT_EQ(table.at(name).state, entry.state) << name;
    EXPECT_EQ(table.at(name).recipe_label, entry.recipe_label) << name;
  }
}

// The vantro.app label tells Velmo's containers apart, also of an app no recipe names any
// more; the command's two forms and the API give the same id.
TEST(ListingAppLabel, ReadsTheIdInEveryForm) {
  // Runs the same labels through the command's parser and the API's, so that a change to one of
  // them which the other lacks fails here.
  struct Case {
    std::string command_labels;
    std::string api_labels;
    std::string app_label;
  };
  // "vantro.apps" has the wanted key as its beginning and must not count as it. "a]b" must give
  // "a" in both forms: the id ends at the first character that is not a small letter, a digit or a
  // hyphen, and ']' is also what closes the map[...] form.
  const std::vector<Case> cases = {
      {"map[vantro.app:tapp vantro.recipe:0a1b]", R"({"vantro.app":"tapp","vantro.recipe":"0a1b"})", "tapp"},
      {"vantro.recipe=ab,vantro.app=open-webui", R"({"vantro.app":"open-webui"})", "open-webui"},
      {"map[]", "{}", ""},
      {"map[vantro.apps:x]", R"({"vantro.apps":"x"})", ""},
      {"vantro.app=a]b", R"({"vantro.app":"a]b"})", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_labels);
    EXPECT_EQ(parse_container_listing("vantro-x\trunning\t" + c.command_labels + "\n").at("vantro-x").app_label,
              c.app_label);
    // Builds a one-container document around the labels, for example
    // [{"Names":["vantro-x"],"State":"running","Labels":{}}] for the third case.
    const std::optional<ContainerTable> api =
        parse_api_listing(R"([{"Names":["vantro-x"],"State":"running","Labels":)" + c.api_labels + "}]");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->at("vantro-x").app_label, c.app_label);
  }
}

// Podman 4.3 writes a status sentence where others write a word: "Up 5 seconds ago" becomes
// "running" and "Exited (137) 3 seconds ago" becomes "exited". The prefix needs its space, so "Up"
// alone stays "up" and "Updating" stays "updating". "vantro-a, vantro-alias" gives two keys with
// equal entries, and a line without a tab is dropped. A recipe label ends at the first character
// that is no hexadecimal digit, so "12g3" gives "12"; capitals such as "FF00" are kept as written.
INSTANTIATE_TEST_SUITE_P(
    Forms, ListingParse,
    ::testing::Values(
        ListingCase{"Empty", "", {}},
        ListingCase{"Podman43Statuses",
                    "vantro-a\tUp 5 seconds ago\tmap[vantro.app:a vantro.recipe:0123456789abcdef]\n"
                    "vantro-b\tExited (137) 3 seconds ago\tmap[vantro.app:b]\n"
                    "vantro-c\tCreated\tmap[]\n"
                    "vantro-d\tPaused\tmap[]\n",
                    {{"vantro-a", {"running", "0123456789abcdef"}},
                     {"vantro-b", {"exited", ""}},
                     {"vantro-c", {"created", ""}},
                     {"vantro-d", {"paused", ""}}}},
        ListingCase{"DockerWords",
                    "vantro-a\trunning\tvantro.app=a,vantro.recipe=abc123\n"
                    "vantro-b\texited\t\n"
                    "vantro-c\tcreated\tvantro.recipe=FF00,vantro.app=c\n",
                    {{"vantro-a", {"running", "abc123"}},
                     {"vantro-b", {"exited", ""}},
                     {"vantro-c", {"created", "FF00"}}}},
        ListingCase{"CommaNamesCapitalStateKeyColonLabel",
                    "vantro-a, vantro-alias\tRunning\tmap[vantro.recipe:0a1b2c3d4e5f6a7b]\n",
                    {{"vantro-a", {"running", "0a1b2c3d4e5f6a7b"}},
                     {"vantro-alias", {"running", "0a1b2c3d4e5f6a7b"}}}},
        ListingCase{"MissingThirdFieldAndLineWithoutTab",
                    "vantro-a\texited\nvantro-b running\n\n",
                    {{"vantro-a", {"exited", ""}}}},
        ListingCase{"StateTrimmedAndCrLfLines",
                    "vantro-a\t  Up 2 hours \tmap[]\r\nvantro-b\t EXITED\t\r\n",
                    {{"vantro-a", {"running", ""}}, {"vantro-b", {"exited", ""}}}},
        ListingCase{"UpAndExitedNeedTheirWholePrefix",
                    "vantro-a\tUp\t\nvantro-b\tExited\t\nvantro-c\tUpdating\t\n",
                    {{"vantro-a", {"up", ""}}, {"vantro-b", {"exited", ""}}, {"vantro-c", {"updating", ""}}}},
        ListingCase{"LabelsKeepFurtherTabs",
                    "vantro-a\trunning\tvantro.app=a\tvantro.recipe=beef\n",
                    {{"vantro-a", {"running", "beef"}}}},
        ListingCase{"LabelRules",
                    "vantro-a\trunning\tvantro.recipe=g123\n"
                    "vantro-b\trunning\tvantro.recipex=123\n"
                    "vantro-c\trunning\tvantro.recipe=12g3\n"
                    "vantro-d\trunning\tvantro.recipes=1,vantro.recipe=ab\n"
                    "vantro-e\trunning\tvantro.recipe\n"
                    "vantro-f\trunning\tvantro.recipe=\n",
                    {{"vantro-a", {"running", ""}},
                     {"vantro-b", {"running", ""}},
                     {"vantro-c", {"running", "12"}},
                     {"vantro-d", {"running", ""}},
                     {"vantro-e", {"running", ""}},
                     {"vantro-f", {"running", ""}}}},
        ListingCase{"LaterLineWins",
                    "vantro-a\texited\tvantro.recipe=aa\nvantro-a\trunning\tvantro.recipe=bb\n",
                    {{"vantro-a", {"running", "bb"}}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ListContainers, AsksForTheThreeFieldsWithAFifteenSecondLimit) {
  FakeRunner runner;
  runner.reply(kPodmanPs, "vantro-a\tUp 1 second ago\tmap[]\n");
  const auto listing = list_containers(runner, "podman");
  ASSERT_TRUE(std::holds_alternative<ContainerTable>(listing));
  EXPECT_EQ(std::get<ContainerTable>(listing).at("vantro-a").state, "running");
  ASSERT_EQ(runner.calls().size(), 1u);
  // The four are "ps", "-a", "--format" and the template. The joined command line cannot show that
  // the template, tabs included, travels as one argument, so the count does.
  EXPECT_EQ(runner.calls()[0].arguments.size(), 4u);
  EXPECT_EQ(runner.calls()[0].time_limit, std::chrono::seconds(15));
  // The output has to be captured to be parsed; an attached run would write it to the user's
  // terminal instead.
  EXPECT_FALSE(runner.calls()[0].attached);
}

// The four replies are used up by the four calls in turn, so the order of both must stay the same.
// std::get throws when the variant holds the other alternative, which fails the test as well.
TEST(ListContainers, FailuresByKind) {
  FakeRunner runner;
  runner.reply_error(kPodmanPs, RunError::program_not_found());
  runner.reply_error(kPodmanPs, RunError::no_answer_in_time());
  // With exit code 125 the standard output is not parsed, however it looks. The detail comes from
  // standard error, past its empty first line.
  runner.reply(kPodmanPs, "ignored", 125, "\nError: cannot connect to Podman\n");
  runner.reply(kPodmanPs, "", 0);

  auto failure = std::get<ListingFailure>(list_containers(runner, "podman"));
  EXPECT_EQ(failure.kind, ListingFailure::Kind::RuntimeMissing);
  failure = std::get<ListingFailure>(list_containers(runner, "podman"));
  EXPECT_EQ(failure.kind, ListingFailure::Kind::NoAnswer);
  EXPECT_EQ(failure.detail, "no answer in time");
  failure = std::get<ListingFailure>(list_containers(runner, "podman"));
  EXPECT_EQ(failure.kind, ListingFailure::Kind::NotRunning);
  EXPECT_EQ(failure.detail, "\n    It said: Error: cannot connect to Podman");
  // No output with exit code 0 is a working runtime without containers: a table with no entries,
  // not a failure.
  EXPECT_TRUE(std::get<ContainerTable>(list_containers(runner, "podman")).empty());
}

TEST(ListContainers, NoExitCodeIsNotRunning) {
  FakeRunner runner;
  FakeRunner::Reply killed;
  // A process that a signal ended has no exit code. That must not pass for success, and with
  // nothing on standard error the detail stays empty.
  killed.output.exit_code = std::nullopt;
  runner.always(kPodmanPs, killed);
  const auto failure = std::get<ListingFailure>(list_containers(runner, "podman"));
  EXPECT_EQ(failure.kind, ListingFailure::Kind::NotRunning);
  EXPECT_EQ(failure.detail, "");
}

// ---- detection ----

TEST(DetectRuntime, PodmanThatAnswersIsUsedAndDockerIsNotAsked) {
  FakeRunner runner;
  runner.reply(kPodmanPs, "vantro-a\trunning\t\n");
  const Result<Runtime> runtime = detect_runtime(runner);
  ASSERT_TRUE(runtime.ok());
  EXPECT_EQ(runtime->program, "podman");
  EXPECT_EQ(runtime->display_name, "Podman");
  EXPECT_EQ(runtime->containers.at("vantro-a").state, "running");
  // Docker has no scripted reply here, and the single recorded line shows that detection ended
  // with Podman's answer.
  EXPECT_EQ(runner.command_lines(), std::vector<std::string>{kPodmanPs});
}

// Being installed is not enough to be chosen: Podman's exit code 125 sends detection on to Docker,
// and the table is then Docker's own.
TEST(DetectRuntime, StoppedPodmanLetsARunningDockerServe) {
  FakeRunner runner;
  runner.reply(kPodmanPs, "", 125, "Error: no connection\n");
  runner.reply(kDockerPs, "vantro-a\texited\tvantro.recipe=ab\n");
  const Result<Runtime> runtime = detect_runtime(runner);
  ASSERT_TRUE(runtime.ok());
  EXPECT_EQ(runtime->program, "docker");
  EXPECT_EQ(runtime->display_name, "Docker");
  EXPECT_EQ(runtime->containers.at("vantro-a").recipe_label, "ab");
}

// Describes how both listings fail. When an error is set, the exit code and standard error beside
// it are not used, which is why those rows hold 0 and "".
struct DetectionCase {
  const char* name;
  std::optional<RunError> podman_error;
  int podman_exit;
  std::string podman_stderr;
  std::optional<RunError> docker_error;
  int docker_exit;
  std::string expected;
  FailureKind kind = FailureKind::Other;  // what the desktop decides its words by
};

class DetectionMessage : public ::testing::TestWithParam<DetectionCase> {};

// On Linux nothing starts Podman for the user: the hint names the service of its socket.
TEST(DetectRuntime, OnLinuxAPodmanThatDoesNotAnswerIsToldToStartItsService) {
  FakeRunner runner;
  runner.reply(kPodmanPs, "", 125, "Error: unable to connect to Podman socket\n");
  runner.reply_error(kDockerPs, RunError::program_not_found());
  const Result<Runtime> runtime = detect_runtime(runner, System::Linux);
  ASSERT_FALSE(runtime.ok());
  // The expected text asks running_as_superuser() itself, so the test passes both for root and for
  // another user.
  EXPECT_EQ(runtime.message(), "No usable container runtime was found.\n"
                               "  Podman is installed but not running. Start its service with: " +
                                   podman_service_command(running_as_superuser()) +
                                   "\n    It said: Error: unable to connect to Podman socket\n"
                                   "  Docker is not installed.\nStart it and try again.");
  EXPECT_EQ(runtime.kind(), FailureKind::PodmanNotStarted);
  // The message above shows just the form for the user running the test, so both forms are also
  // checked word for word.
  EXPECT_EQ(podman_service_command(false), "systemctl --user start podman.socket");
  EXPECT_EQ(podman_service_command(true), "systemctl start podman.socket");
}

// An error stands for a program that could not be run or gave no answer, an exit code for one that
// ran and refused. The runner's form of detect_runtime takes Windows as its system, hence the
// podman machine hints in the expected texts.
TEST_P(DetectionMessage, NamesEachRuntimeAndTheNextStep) {
  const DetectionCase& c = GetParam();
  FakeRunner runner;
  if (c.podman_error) runner.reply_error(kPodmanPs, *c.podman_error);
  else runner.reply(kPodmanPs, "", c.podman_exit, c.podman_stderr);
  if (c.docker_error) runner.reply_error(kDockerPs, *c.docker_error);
  else runner.reply(kDockerPs, "", c.docker_exit, "");
  const Result<Runtime> runtime = detect_runtime(runner);
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.message(), c.expected);
  EXPECT_EQ(runtime.kind(), c.kind);
}

// Begins with a space because the message puts it straight after the sentence on Podman's state.
const std::string kPodmanHint = " Start it with: podman machine start (the first time: podman machine init)";

// The last line of the message depends on what is installed: with neither program it points to
// "velmo setup", with at least one it says to start it. A Podman that is stopped or too slow gives
// PodmanNotStarted; the rows with a missing Podman keep the default kind, also when Docker is the
// one not running. PodmanStopped has line ends and spaces before its error and a further line
// after it, and exactly the trimmed error line is quoted.
INSTANTIATE_TEST_SUITE_P(
    Combinations, DetectionMessage,
    ::testing::Values(
        DetectionCase{"NeitherInstalled", RunError::program_not_found(), 0, "", RunError::program_not_found(), 0,
                      "No usable container runtime was found.\n  Podman is not installed.\n"
                      "  Docker is not installed.\nSet it up with: velmo setup"},
        DetectionCase{"PodmanStopped", std::nullopt, 125, "\r\n  Error: cannot connect to Podman\r\nmore\r\n",
                      RunError::program_not_found(), 0,
                      "No usable container runtime was found.\n  Podman is installed but not running." +
                          kPodmanHint + "\n    It said: Error: cannot connect to Podman\n"
                          "  Docker is not installed.\nStart it and try again.",
                      FailureKind::PodmanNotStarted},
        DetectionCase{"PodmanSilentFailure", std::nullopt, 1, "", RunError::program_not_found(), 0,
                      "No usable container runtime was found.\n  Podman is installed but not running." +
                          kPodmanHint + "\n  Docker is not installed.\nStart it and try again.",
                      FailureKind::PodmanNotStarted},
        DetectionCase{"PodmanTooSlow", RunError::no_answer_in_time(), 0, "", RunError::program_not_found(), 0,
                      "No usable container runtime was found.\n"
                      "  Podman is installed but did not answer (no answer in time)." +
                          kPodmanHint + "\n  Docker is not installed.\nStart it and try again.",
                      FailureKind::PodmanNotStarted},
        DetectionCase{"DockerStoppedDockerHint", RunError::program_not_found(), 0, "", std::nullopt, 1,
                      "No usable container runtime was found.\n  Podman is not installed.\n"
                      "  Docker is installed but not running. Start the Docker service.\nStart it and try again."},
        DetectionCase{"DockerCannotStart", RunError::program_not_found(), 0, "", RunError::failed("Permission denied"),
                      0,
                      "No usable container runtime was found.\n  Podman is not installed.\n"
                      "  Docker is installed but did not answer (Permission denied). Start the Docker service.\n"
                      "Start it and try again."}),
    [](const auto& test) { return std::string(test.param.name); });

// A time-out and exit code 125 both come from a program that was there to be started, so they
// count as installed, as the successful listing does.
TEST(RuntimeInstalled, FalseOnlyWhenTheProgramIsMissing) {
  FakeRunner runner;
  runner.reply_error(kPodmanPs, RunError::program_not_found());
  runner.reply_error(kPodmanPs, RunError::no_answer_in_time());
  runner.reply(kPodmanPs, "", 125);
  runner.reply(kPodmanPs, "");
  EXPECT_FALSE(runtime_installed(runner, "podman"));
  EXPECT_TRUE(runtime_installed(runner, "podman"));
  EXPECT_TRUE(runtime_installed(runner, "podman"));
  EXPECT_TRUE(runtime_installed(runner, "podman"));
}

// ---- running commands ----

TEST(FirstSaidLine, FirstNonEmptyTrimmedLine) {
  // Text without words gives an empty string rather than an empty quotation, so a caller can
  // append the result without a check.
  EXPECT_EQ(first_said_line(""), "");
  EXPECT_EQ(first_said_line(" \n\t\r\n  \n"), "");
  // The two bare line ends and the indentation are passed over, the \r of the chosen line is
  // trimmed, and "second" is left out.
  EXPECT_EQ(first_said_line("\r\n\r\n   Error: no such container\r\nsecond\r\n"),
            "\n    It said: Error: no such container");
  // A program may end without a final line end; its last line still counts.
  EXPECT_EQ(first_said_line("last line without end  "), "\n    It said: last line without end");
}

// error is set when the run itself failed, and exit_code is empty when the program ended without
// one. The two lead to different messages.
struct CommandCase {
  const char* name;
  std::optional<RunError> error;
  std::optional<std::int32_t> exit_code;
  std::string stdout_text;
  std::string stderr_text;
  std::string expected;  // "" for success
};

class RunCommandMessage : public ::testing::TestWithParam<CommandCase> {};

TEST_P(RunCommandMessage, ReducesTheRunToOneMessage) {
  const CommandCase& c = GetParam();
  FakeRunner runner;
  FakeRunner::Reply reply;
  reply.error = c.error;
  reply.output = CapturedOutput{c.stdout_text, c.stderr_text, c.exit_code};
  // Matches the program and its arguments joined by spaces; another argument order in the call
  // below would find no reply.
  runner.always("podman start vantro-n8n", reply);
  const Outcome outcome = run_command(runner, "podman", {"start", "vantro-n8n"});
  if (c.expected.empty()) {
    EXPECT_TRUE(outcome.ok()) << outcome.message();
  } else {
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.message(), c.expected);
  }
  ASSERT_EQ(runner.calls().size(), 1u);
  // The literal repeats the value of kCommandLimit on purpose of the check: a changed constant
  // fails here instead of passing unseen.
  EXPECT_EQ(runner.calls()[0].time_limit, std::chrono::seconds(120));
}

// A warning on standard error does not spoil exit code 0. A failed run has its reason in brackets,
// such as "(no answer in time)"; a program that ran and returned 1 or 125 has no reason and no
// code there, but the first line of its standard error when there is one. "Error: on stdout" is
// not quoted, because standard output is not searched.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunCommandMessage,
    ::testing::Values(
        CommandCase{"Success", std::nullopt, 0, "vantro-n8n\n", "warning\n", ""},
        CommandCase{"NotFound", RunError::program_not_found(), 0, "", "",
                    "\"podman start vantro-n8n\" failed (the program was not found)."},
        CommandCase{"Hangs", RunError::no_answer_in_time(), 0, "", "",
                    "\"podman start vantro-n8n\" failed (no answer in time)."},
        CommandCase{"SystemError", RunError::failed("Permission denied"), 0, "", "",
                    "\"podman start vantro-n8n\" failed (Permission denied)."},
        CommandCase{"Stopped", RunError::stopped(), 0, "", "", "\"podman start vantro-n8n\" failed (stopped)."},
        CommandCase{"OnlyStandardOutput", std::nullopt, 1, "Error: on stdout\n", "",
                    "\"podman start vantro-n8n\" failed."},
        CommandCase{"QuotesStandardError", std::nullopt, 125, "", "\r\n\r\n   Error: no such container\r\nnext\r\n",
                    "\"podman start vantro-n8n\" failed.\n    It said: Error: no such container"},
        CommandCase{"NoExitCode", std::nullopt, std::nullopt, "", "",
                    "\"podman start vantro-n8n\" failed."}),
    [](const auto& test) { return std::string(test.param.name); });

// The message shows "run" in place of the real arguments, so the long command line stays out of
// it.
TEST(RunAttachedCommand, ReasonsAndTheShownArguments) {
  const std::string line = "podman run --name vantro-n8n -e KEY image";
  FakeRunner runner;
  // Four replies for four calls of run() below, in the same order. The missing exit code of the
  // third is what the message calls "stopped by a signal".
  runner.reply_attached(line, 0);
  runner.reply_attached(line, 125);
  runner.reply_attached(line, std::nullopt);
  runner.reply_error(line, RunError::program_not_found());
  const std::vector<std::string> arguments = {"run", "--name", "vantro-n8n", "-e", "KEY", "image"};
  // The arguments name KEY without its value, which travels in the environment; the last
  // expectation checks that it arrives there.
  const Environment environment = {{"KEY", "secret"}};
  auto run = [&] {
    return run_attached_command(runner, "podman", arguments, environment, OutputMode::ErrorsOnly, "run");
  };
  EXPECT_TRUE(run().ok());
  EXPECT_EQ(run().message(), "\"podman run\" failed (exit code 125).");
  EXPECT_EQ(run().message(), "\"podman run\" failed (stopped by a signal).");
  EXPECT_EQ(run().message(), "\"podman run\" failed (the program was not found).");
  const RunnerCall call = runner.calls()[0];
  EXPECT_TRUE(call.attached);
  EXPECT_EQ(call.mode, OutputMode::ErrorsOnly);
  EXPECT_EQ(call.environment, environment);
}

// Removal that keeps failing would be tried again after a wait; a stop request made during that
// wait has to end it.
TEST(RemoveContainer, AStopRequestEndsTheRetries) {
  TempFolder home;
  FakeWorld world;
  CoreContext context = world.context(home.path());
  world.runner.always("podman stop vantro-n8n", {std::nullopt, {"", "", 0}, {}});
  world.runner.always("podman inspect --format {{.RestartCount}} vantro-n8n", {std::nullopt, {"4\n", "", 0}, {}});
  // The removal fails at each try, so nothing but the stop request can end the retries in this
  // test.
  world.runner.always("podman rm -f -v vantro-n8n", {std::nullopt, {"", "Error: container state improper\n", 2}, {}});
  // Asks for the stop from within the first wait. One recorded sleep then shows that no second
  // wait followed.
  world.on_sleep = [&world] { world.stop.request_stop(); };
  const Outcome removed = remove_container(context, Runtime{"podman", "Podman", {}}, "vantro-n8n");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(world.sleeps.size(), 1u);
  // The forced removal comes first, then the look at the restart count, then the stop. A second
  // "podman rm" at the end would mean that the request was noticed too late.
  EXPECT_EQ(world.runner.command_lines(),
            (std::vector<std::string>{"podman rm -f -v vantro-n8n", "podman inspect --format {{.RestartCount}} vantro-n8n",
                                      "podman stop vantro-n8n"}));
}

// ---- ensure_runtime: the one attempt to bring Podman's machine up ----

class EnsureRuntime : public ::testing::Test {
 protected:
  // Queues one reply, not a lasting state: ensure_runtime may list Podman's containers up to three
  // times in these tests, and a test adds the further replies itself.
  void podman_stopped() { world.runner.reply(kPodmanPs, "", 125, "Error: no machine\n"); }
  void docker_missing() { world.runner.reply_error(kDockerPs, RunError::program_not_found()); }
  TempFolder data;
  FakeWorld world;
};

// Two listings and nothing more: no "podman machine" command may follow on Linux. Just the
// beginning of the message is compared, since the hint after it depends on the user.
TEST_F(EnsureRuntime, LinuxNeverPreparesAMachine) {
  podman_stopped();
  docker_missing();
  CoreContext context = world.context(data.path(), "linux");
  const Result<Runtime> runtime = ensure_runtime(context);
  ASSERT_FALSE(runtime.ok());
  EXPECT_TRUE(runtime.message().starts_with("No usable container runtime was found.\n  Podman is installed"));
  EXPECT_EQ(world.runner.command_lines(), (std::vector<std::string>{kPodmanPs, kDockerPs}));
}

// Podman's listing is asked three times: by the first detection, by the check that Podman is
// installed, and by the detection after the machine's start. The first two answer with exit code
// 125, and the third gives the table.
TEST_F(EnsureRuntime, FirstUseCreatesAndStartsTheMachineThenDetectsAgain) {
  podman_stopped();
  docker_missing();
  world.runner.reply(kPodmanPs, "", 125);
  // A space and a line end count as no machine at all, which is why "machine init" comes before
  // "machine start".
  world.runner.reply("podman machine list --format {{.Name}}", " \n");
  world.runner.reply_attached("podman machine init", 0);
  world.runner.reply_attached("podman machine start", 0);
  world.runner.reply(kPodmanPs, "vantro-a\tCreated\t\n");
  // An app folder without an .env file does not count as an app in use, so creating a machine is
  // still allowed.
  data.write("apps/n8n/notes.txt", "no settings file yet");
  CoreContext context = world.context(data.path(), "windows");
  const Result<Runtime> runtime = ensure_runtime(context);
  ASSERT_TRUE(runtime.ok()) << runtime.message();
  EXPECT_EQ(runtime->containers.at("vantro-a").state, "created");
  EXPECT_EQ(world.output.text(),
            "Setting up Podman for its first use. This downloads its system once ...\nStarting Podman ...\n");
  EXPECT_EQ(world.runner.command_lines(),
            (std::vector<std::string>{kPodmanPs, kDockerPs, kPodmanPs, "podman machine list --format {{.Name}}",
                                      "podman machine init", "podman machine start", kPodmanPs}));
}

// The .env file shows that an app was set up before. With no machine in the list its data is gone,
// and a silently created new machine would hide that loss, so the call fails and leaves the choice
// to the user.
TEST_F(EnsureRuntime, AppWithSettingsMeansAVanishedMachineIsReportedNotReplaced) {
  podman_stopped();
  docker_missing();
  world.runner.reply(kPodmanPs, "", 125, "Error: no machine\n");
  world.runner.reply("podman machine list --format {{.Name}}", "");
  data.write("apps/n8n/.env", "VANTRO_PORT=35678\n");
  CoreContext context = world.context(data.path(), "macos");
  const Result<Runtime> runtime = ensure_runtime(context);
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.message(),
            "Podman's machine is gone, and with it the apps and their data. Run: velmo setup\n"
            "  Nothing was created in its place. \"velmo setup\" makes a new machine; the apps then start empty.");
  // No progress line was written, so neither the creation nor the start was announced.
  EXPECT_EQ(world.output.text(), "");
}

TEST_F(EnsureRuntime, NothingToPrepareGivesTheDetectionMessage) {
  world.runner.reply_error(kPodmanPs, RunError::program_not_found());
  docker_missing();
  // Podman is missing at the second look too. There is then no machine to prepare, and the message
  // of the first detection is passed on unchanged.
  world.runner.reply_error(kPodmanPs, RunError::program_not_found());
  CoreContext context = world.context(data.path(), "windows");
  const Result<Runtime> runtime = ensure_runtime(context);
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.message(),
            "No usable container runtime was found.\n  Podman is not installed.\n"
            "  Docker is not installed.\nSet it up with: velmo setup");
}

TEST_F(EnsureRuntime, FailedStartCarriesNoWslHint) {
  podman_stopped();
  docker_missing();
  world.runner.reply(kPodmanPs, "", 125);
  // A machine that is already listed skips the creation, so the start is the first step that can
  // fail.
  world.runner.reply("podman machine list --format {{.Name}}", "podman-machine-default\n");
  world.runner.reply_attached("podman machine start", 1);
  CoreContext context = world.context(data.path(), "windows");
  const Result<Runtime> runtime = ensure_runtime(context);
  ASSERT_FALSE(runtime.ok());
  // Compared whole, so a hint added after "see the output above." would fail the test. The start
  // ran attached, and its own error text is already on the user's screen.
  EXPECT_EQ(runtime.message(), "Podman could not be started: \"podman machine start\" failed; see the output above.");
}

}  // namespace
}  // namespace velmo::testing
