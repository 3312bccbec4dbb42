// An update as a transaction, run as the velmo process against a scripted podman whose
// listing shows what its stop, rename, run, rm and start calls last made of the app: each
// step of the update and of its way back failing in turn, with the calls made and what is
// left; and velmo killed at each phase, then the next command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_podman.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

using Answer = FakePodman::Answer;

// The recipe label of the old container. It is not the label velmo works out for the current
// recipe, so a start finds an update due.
const std::string kOld = "0123456789abcdef";
const std::string kUp = "Up 3 hours ago";
const std::string kExited = "Exited (0) 2 seconds ago";
const std::string kToken = "PROBE_TOKEN=00112233445566778899aabbccddeeff\n";

// One line of the scripted listing: name, status and labels, separated by tabs, with the labels as
// Go prints a map. row("vantro-probe", kUp, kOld) gives the old version running under its own
// name.
std::string row(const std::string& name, const std::string& state, const std::string& label) {
  return name + "\t" + state + "\tmap[vantro.app:probe vantro.recipe:" + label + "]\n";
}
const std::string kOldRunning = row("vantro-probe", kUp, kOld);
const std::string kOldStopped = row("vantro-probe", kExited, kOld);
const std::string kOldKept = row("vantro-probe.previous", kExited, kOld);

const std::string kDf =
    "Images space usage:\n\nREPOSITORY  TAG  IMAGE ID  CREATED  SIZE  SHARED SIZE  UNIQUE SIZE  CONTAINERS\n\n"
    "Local Volumes space usage:\n\nVOLUME NAME                LINKS       SIZE\nvantro-probe-data          1   "
    "       1.049MB\nother                      0           0B\n";

struct Step {
  std::string prefix;  // the call it answers, by the start of its arguments
  Answer answer;
};

// Runs velmo against a podman whose memory of the containers is the state file: the listing prints
// it and the calls that change containers write it. A test sets the state, scripts the answers,
// runs velmo, then reads the calls, the state and the journal. The state outlives script(), so a
// second command finds what the first one left.
class UpdateTransaction : public ::testing::Test {
 protected:
  // The port in the app's settings is the test server's, so the wait for readiness gets its answer
  // from /health there, whatever the scripted podman did.
  void SetUp() override {
    server.on("/health", http_response(200, "ok"));
    home.write("recipes/probe.yaml", probe_recipe_text(server.port()));
    home.write("apps/probe/.env", "VANTRO_PORT=" + std::to_string(server.port()) + "\n" + kToken);
    home.write("apps/probe/running", "");
    set_state(kOldRunning);
  }

  void set_state(const std::string& text) const { std::ofstream(state) << text; }
  std::string state_now() const { return read_text(state); }
  std::string journal() const {
    const std::filesystem::path file = home.path() / "apps/probe/previous/journal";
    return std::filesystem::exists(file) ? read_text(file) : std::string();
  }
  // The word after "phase" in the journal, or nothing when there is no journal. The mark, a
  // newline and "phase ", is 7 characters long, so the word starts at at + 7; the search for its
  // end starts at at + 1, past the newline that the mark itself begins with. A phase line must
  // follow another line to be found.
  std::string phase() const {
    const std::string text = journal();
    const std::size_t at = text.find("\nphase ");
    return at == std::string::npos ? "" : text.substr(at + 7, text.find('\n', at + 1) - at - 7);
  }

  // The podman of an update that goes through, with the steps given first in its place.
  // Each script starts afresh: no rules, no counts, no calls.
  void script(const std::vector<Step>& first = {}) {
    podman = FakePodman(bin.path());
    // The fake keeps its counts and its log in files, since each podman call is a process of its
    // own. They have to go, or a counted answer would count as used up and calls() would show the
    // run before.
    for (const auto& entry : std::filesystem::directory_iterator(bin.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("podman.count.") || name == "podman.log") std::filesystem::remove(entry.path());
    }
    // These rules go in before the usual ones, so that they win where both match: "volume import
    // -- vantro-probe-data " is also covered by the usual "volume import -- ".
    for (const Step& step : first) podman.on_prefix(step.prefix, step.answer);
    const Answer ok = Answer::output("");
    // {arg5} is the call's fifth argument: in "volume export NAME -o FILE" that is FILE.
    // {after:vantro.recipe=} is the label value from the run call, so the new row carries what
    // velmo gave it. Both exports write "old data", so a copy compares equal unless a step says
    // otherwise. The rename leaves the old container Up, as it runs on until the stop.
    podman.on(kListingArguments, Answer::output("").printing(state.string()))
        .on("image exists registry.example/probe:1.0", ok)
        .on("volume exists vantro-probe-data", ok)
        .on("volume exists vantro-probe-data.previous", ok)
        .on("system df -v", Answer::output(kDf))
        .on("info --format {{.Store.VolumePath}}", Answer::output(home.path().string() + "\n"))
        .on("inspect --format {{.Image}} vantro-probe", Answer::output("sha256:0ld\n"))
        .on_prefix("inspect --format {{.RestartCount}} ", Answer::output("0\n"))
        .on("rename vantro-probe vantro-probe.previous",
            ok.writing(state.string(), row("vantro-probe.previous", kUp, kOld)))
        .on("stop vantro-probe.previous", ok.writing(state.string(), kOldKept))
        .on_prefix("volume export vantro-probe-data.previous -o ", ok.writing("{arg5}", "old data"))
        .on_prefix("volume export vantro-probe-data -o ", ok.writing("{arg5}", "old data"))
        .on("volume create vantro-probe-data.previous", ok)
        .on_prefix("volume import -- ", ok)
        .on_prefix("run -d --name vantro-probe ",
                   Answer::output("c0ffee\n")
                       .writing(state.string(), kOldKept + row("vantro-probe", "Up 1 second ago",
                                                               "{after:vantro.recipe=}")))
        .on("rm -f -v vantro-probe", ok.writing(state.string(), kOldKept))
        .on("rm -f -v vantro-probe.previous", ok)
        .on_prefix("run --rm --network none ", ok)
        .on("rename vantro-probe.previous vantro-probe", ok.writing(state.string(), kOldStopped))
        .on("start vantro-probe", ok.writing(state.string(), kOldRunning))
        .on("volume rm vantro-probe-data.previous", ok);
  }

  // A case of its own: the old version running, no update begun, and the script.
  void start_from_old_running(const std::vector<Step>& first) {
    // A journal left by the case before would make velmo go back or hold the version instead of
    // beginning an update.
    std::filesystem::remove_all(home.path() / "apps/probe/previous");
    set_state(kOldRunning);
    script(first);
  }

  ProcessResult velmo(const std::vector<std::string>& words) {
    EnvironmentMap environment = velmo_environment(home.path(), bin.path());
    environment["CONTAINER_HOST"] = kNoPodmanApi;  // the fake's listing, not a Podman's API
    return run_process(VELMO_BINARY, words, environment);
  }

  // velmo with these words, killed (SIGKILL) while podman answers the nth call that begins
  // with prefix (the steps of first answer before it): the answer waits until velmo is gone, then takes its steps, as a podman
  // call outlives the velmo that made it.
  void velmo_killed_at(const std::vector<std::string>& words, const std::string& prefix, const Answer& answer,
                       std::vector<Step> first = {}, int nth = 1) {
    // Two files keep the order: go lets the held answer continue, answered tells that it has
    // finished. Both, and the pid file, must be gone first, or a second use would see those of the
    // first.
    const std::filesystem::path go = bin.path() / "go";
    const std::filesystem::path pid = bin.path() / "pid";
    std::filesystem::remove(go);
    std::filesystem::remove(pid);
    const std::filesystem::path answered = bin.path() / "answered";
    std::filesystem::remove(answered);
    Answer held = Answer::output(answer.out).waiting_for(go.string());
    // Answer::output is given the text alone, so exit code, error text and steps are copied one by
    // one, behind the wait for go. The write of answered comes last, so that the file shows the
    // steps before it are done.
    held.exit_code = answer.exit_code;
    held.err = answer.err;
    for (const Answer::Step& step : answer.steps) held = held.with(step);
    held = held.writing(answered.string(), "");
    // Placed after the caller's steps, and used for one call. With nth 2 the caller gives a
    // counted answer for the first call of the same prefix, and the second call falls to this one.
    first.push_back({prefix, held.counted(1)});
    script(first);
    EnvironmentMap environment = velmo_environment(home.path(), bin.path());
    environment["CONTAINER_HOST"] = kNoPodmanApi;
    // The shell gets the binary as $0, the pid file as $1 and velmo's words after that. It runs
    // velmo in the background because $! then gives velmo's own pid, so the kill hits velmo and
    // not the shell; wait keeps the shell until velmo is gone.
    std::vector<std::string> arguments = {"-c", "p=$1; shift; \"$0\" \"$@\" & echo $! > \"$p\"; wait $!", VELMO_BINARY,
                                          pid.string()};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::thread run([&] { (void)run_process("/bin/sh", arguments, environment); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto reached = [&] {
      int seen = 0;
      for (const std::string& call : podman.calls()) seen += call.starts_with(prefix) ? 1 : 0;
      return seen >= nth && std::filesystem::exists(pid);
    };
    while (!reached() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reached()) << prefix;
    if (std::filesystem::exists(pid)) end_process(std::stoul(read_text(pid)));
    // After the kill, not before: velmo would otherwise get the answer and go on to the next
    // phase.
    std::ofstream(go.string()) << "";
    run.join();
    // The held podman still writes the state file after velmo is gone. Without this wait it could
    // write over what the next part of the test sets or reads.
    while (!std::filesystem::exists(answered) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The calls as the test reads them: paths in the data folder and the scratch folders'
  // random names made plain, a run by its container alone.
  std::vector<std::string> calls() const {
    std::vector<std::string> plain;
    // The home path is escaped so that its characters stand for themselves in the pattern. A path
    // ending in /apps/probe/.run-aB3xY9/vantro-probe-data.tar becomes
    // {scratch}/vantro-probe-data.tar.
    const std::regex scratch(std::regex_replace(home.path().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             R"(/apps/probe/\.run-[A-Za-z0-9]{6})");
    for (std::string call : podman.calls()) {
      call = std::regex_replace(call, scratch, "{scratch}");
      if (call.starts_with("run -d --name ")) call = call.substr(0, call.find(' ', 14));
      // Keeps the volume between "-v " and the first colon: "-v vantro-probe-data:" and what
      // follows becomes "run --rm (emptying vantro-probe-data)". No option before -v may hold a
      // colon.
      if (call.starts_with("run --rm ")) call = "run --rm (emptying " + call.substr(call.find("-v ") + 3, call.find(':') - call.find("-v ") - 3) + ")";
      plain.push_back(call);
    }
    return plain;
  }

  HttpServer server;
  TempFolder home;
  TempFolder bin;
  const std::filesystem::path state = bin.path() / "state";
  FakePodman podman{bin.path()};
};

// The calls of each part, in order.
const std::vector<std::string> kLook = {
    kListingArguments,
    "image exists registry.example/probe:1.0",
    "volume exists vantro-probe-data",
    "system df -v",
    "info --format {{.Store.VolumePath}}",
    "inspect --format {{.Image}} vantro-probe",
};
// The old container takes its kept name first and stops second, so a failed rename leaves it
// running untouched.
const std::vector<std::string> kKeep = {"rename vantro-probe vantro-probe.previous", "stop vantro-probe.previous"};
// The copy goes through a tar file into the new volume, which is then exported again: the two
// exports are compared, so the copy is proven before the new version touches the data.
const std::vector<std::string> kCopy = {
    "volume export vantro-probe-data -o {scratch}/vantro-probe-data.tar",
    "volume create vantro-probe-data.previous",
    "volume import -- vantro-probe-data.previous {scratch}/vantro-probe-data.tar",
    "volume export vantro-probe-data.previous -o {scratch}/vantro-probe-data.previous.tar",
};
// The same way in reverse. Podman's import merges into what the volume holds, so without emptying
// it first the files that the new version added would stay. The last export is compared with the
// copy's.
const std::vector<std::string> kPutBack = {
    "run --rm (emptying vantro-probe-data)",
    "volume export vantro-probe-data.previous -o {scratch}/vantro-probe-data.previous.tar",
    "volume import -- vantro-probe-data {scratch}/vantro-probe-data.previous.tar",
    "volume export vantro-probe-data -o {scratch}/vantro-probe-data.tar",
};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(UpdateTransaction, ANewVersionThatAnswersIsKeptWithTheOldOneBesideIt) {
  script();
  const ProcessResult result = velmo({"start", "probe"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(result.out, "Updating Probe to the current recipe and settings. Its data is kept.\n"
                        "Copying the data of vantro-probe-data ...\n"
                        "Waiting for Probe to answer on port " + port + " ...\n"
                        "Probe is ready: http://127.0.0.1:" + port + "/\n"
                        "Probe is updated. Its previous version is kept and takes less than 1 MB on disk; to go back to "
                        "it: velmo rollback probe\n");
  // The second image query comes after the new version answered. There is no rm and no "volume
  // rm", so the old container and the copy of its data are both still there.
  EXPECT_EQ(calls(), joined({kLook, kKeep, kCopy, {"run -d --name vantro-probe", "inspect --format {{.Image}} vantro-probe"}}));
  EXPECT_EQ(phase(), "done");
  EXPECT_NE(journal().find("\ncontainer vantro-probe vantro-probe.previous sha256:0ld\n"), std::string::npos) << journal();
  EXPECT_EQ(read_text(home.path() / "apps/probe/previous/settings.env"),
            "VANTRO_PORT=" + port + "\n" + kToken);
}

// Each step of the update failing in turn: the way back leaves the old container running
// under its name with its data, says why the update failed, and the journal remembers it.
TEST_F(UpdateTransaction, AnUpdateThatFailsAtAnyStepGoesBackByItself) {
  // Velmo adds podman's words itself where it captured them. A step that runs attached has already
  // shown them on the terminal, so there the message gives the exit code instead.
  const std::string said = "\n    It said: Error: it broke";
  const Answer broke = Answer::failure(125, "Error: it broke\n");
  // The containers are listed anew before the rename and before the start, so each acts on what
  // podman holds then. The scripted rename back writes a stopped container even where the stop had
  // failed, so the start is called there too.
  const std::vector<std::string> back_and_start = {kListingArguments, "rename vantro-probe.previous vantro-probe",
                                                   kListingArguments, "start vantro-probe"};
  const std::string dropped = "volume rm vantro-probe-data.previous";
  struct Case {
    const char* name;
    std::vector<Step> first;
    std::string reason;
    std::vector<std::string> calls;
    bool shown;    // the failing step runs attached: what podman said is on the terminal
    bool copying;  // the copy had begun
    std::string way_back;  // the way back's lines
  };
  const std::string starting = "Starting Probe with Podman ...\n";
  // The calls grow with the step that fails. A failed rename leaves the old container running, so
  // nothing is renamed back or started. A failure before the new version runs leaves the data
  // untouched, so it is not put back. Once the run was tried, the new container is removed and the
  // data restored; the listing made before the rm serves the rename too, hence begin() + 1. The
  // copy's volume is dropped in all seven cases, even where it was not yet made.
  const Case cases[] = {
      {"the old container keeps its name", {{"rename vantro-probe vantro-probe.previous", broke}},
       "\"podman rename vantro-probe vantro-probe.previous\" failed." + said,
       joined({kLook, {kKeep[0], kListingArguments, kListingArguments, dropped}}), false, false, ""},
      {"the old container does not stop", {{"stop vantro-probe.previous", broke}},
       "\"podman stop vantro-probe.previous\" failed." + said, joined({kLook, kKeep, back_and_start, {dropped}}), false,
       false, starting},
      {"the data cannot be read", {{"volume export vantro-probe-data -o ", broke}},
       "\"podman volume export vantro-probe-data\" failed (exit code 125).",
       joined({kLook, kKeep, {kCopy[0]}, back_and_start, {dropped}}), true, true, starting},
      {"the snapshot cannot be made", {{"volume create vantro-probe-data.previous", broke}},
       "\"podman volume create vantro-probe-data.previous\" failed." + said,
       joined({kLook, kKeep, {kCopy[0], kCopy[1]}, back_and_start, {dropped}}), false, true, starting},
      {"the copy cannot be imported", {{"volume import -- vantro-probe-data.previous ", broke}},
       "\"podman volume import vantro-probe-data.previous\" failed (exit code 125).",
       joined({kLook, kKeep, {kCopy[0], kCopy[1], kCopy[2]}, back_and_start, {dropped}}), true, true, starting},
      {"the copy differs",
       {{"volume export vantro-probe-data.previous -o ", Answer::output("").writing("{arg5}", "other")}},
       "The copy of vantro-probe-data in vantro-probe-data.previous is not the same as vantro-probe-data.",
       joined({kLook, kKeep, kCopy, back_and_start, {dropped}}), false, true, starting},
      // Podman makes the container before it finds the port taken, and leaves it.
      {"the new version's run fails",
       {{"run -d --name vantro-probe ",
         broke.writing(state.string(), kOldKept + row("vantro-probe", "Created", "{after:vantro.recipe=}"))}},
       "Probe could not be started: \"podman run\" failed (exit code 125).",
       joined({kLook, kKeep, kCopy, {"run -d --name vantro-probe", kListingArguments, "rm -f -v vantro-probe"},
               kPutBack, {back_and_start.begin() + 1, back_and_start.end()}, {dropped}}),
       true, true, "Putting back the data of vantro-probe-data ...\n" + starting},
  };
  const std::string port = std::to_string(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_from_old_running(c.first);
    const ProcessResult result = velmo({"start", "probe"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, std::string(c.shown ? "Error: it broke\n" : "") + "velmo: The update of Probe failed: " +
                              c.reason + "\nProbe runs as before, in its previous version. \"velmo start probe\" tries "
                              "the update again.\n");
    EXPECT_EQ(result.out, "Updating Probe to the current recipe and settings. Its data is kept.\n" +
                              std::string(c.copying ? "Copying the data of vantro-probe-data ...\n" : "") +
                              "Going back to the previous version of Probe ...\n" + c.way_back +
                              "Waiting for Probe to answer on port " + port + " ...\n");
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(state_now(), kOldRunning);
    EXPECT_EQ(phase(), "failed");
    EXPECT_EQ(read_text(home.path() / "apps/probe/.env"), "VANTRO_PORT=" + port + "\n" + kToken);
  }
}

// The new version fails and then a step of the way back fails: nothing is deleted, the
// message names what is kept, and the next command (here resume) finishes the way back.
TEST_F(UpdateTransaction, AWayBackThatFailsDeletesNothingAndTheNextCommandFinishesIt) {
  const Answer broke = Answer::failure(125, "Error: it broke\n");
  const Answer run_fails =
      broke.writing(state.string(), kOldKept + row("vantro-probe", "Created", "{after:vantro.recipe=}"));
  struct Case {
    const char* name;
    std::vector<Step> first;
    std::string reason;
    std::string kept_containers;
    std::string state;  // what podman holds afterwards
  };
  const std::string new_created = kOldKept;  // the new container went first
  // In "the data put back differs" the app's volume is exported twice. The first export, while
  // copying, must give "old data" or the update would fail at the copy; counted(1) uses that
  // answer up, so the export after the import gives "new data" and the check of the restored data
  // fails.
  const Case cases[] = {
      {"the data is not emptied", {{"run --rm --network none ", broke}},
       "\"podman run (emptying vantro-probe-data)\" failed (exit code 125).", "vantro-probe.previous", kOldKept},
      {"the copy is not imported back", {{"volume import -- vantro-probe-data ", broke}},
       "\"podman volume import vantro-probe-data\" failed (exit code 125).", "vantro-probe.previous", kOldKept},
      {"the data put back differs",
       {{"volume export vantro-probe-data -o ", Answer::output("").writing("{arg5}", "old data").counted(1)},
        {"volume export vantro-probe-data -o ", Answer::output("").writing("{arg5}", "new data")}},
       "vantro-probe-data does not hold the copy of its data after it was put back.", "vantro-probe.previous", kOldKept},
      {"the old container does not take its name back", {{"rename vantro-probe.previous vantro-probe", broke}},
       "\"podman rename vantro-probe.previous vantro-probe\" failed.\n    It said: Error: it broke",
       "vantro-probe.previous", kOldKept},
      {"the old container does not start", {{"start vantro-probe", broke}},
       "\"podman start vantro-probe\" failed.\n    It said: Error: it broke", "vantro-probe", kOldStopped},
  };
  const std::string port = std::to_string(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> first = c.first;
    // Each case needs the new version to fail first, as that is what starts a way back that has
    // data to restore.
    first.push_back({"run -d --name vantro-probe ", run_fails});
    start_from_old_running(first);
    const ProcessResult failed = velmo({"start", "probe"});
    EXPECT_EQ(failed.exit_code, 1);
    // Podman's own error text comes before velmo's message, and how much of it there is depends on
    // the case, so the comparison starts at velmo's.
    const std::string err = failed.err.substr(failed.err.find("velmo: "));
    EXPECT_EQ(err, "velmo: The update of Probe failed: Probe could not be started: \"podman run\" failed (exit code "
                   "125).\nGoing back to its previous version failed too: " + c.reason +
                   "\nNothing was deleted. Kept: the containers " + c.kept_containers +
                   "; the copies of its data vantro-probe-data.previous; its previous settings and the journal in " +
                   (home.path() / "apps/probe/previous").string() + ". The next start of Probe goes back again.\n");
    EXPECT_EQ(state_now(), c.state);
    // The phase stays at going-back, which is how the next command knows that there is work left.
    EXPECT_EQ(phase(), "going-back");
    for (const std::string& call : podman.calls()) {
      EXPECT_FALSE(call.starts_with("volume rm")) << call;
    }

    // A podman that works again. The state is not set anew: resume has to start from the
    // containers as the failed way back left them.
    script();
    const ProcessResult resumed = velmo({"resume"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_TRUE(resumed.out.starts_with("An update of Probe did not finish; going back to its previous version ...\n"))
        << resumed.out;
    EXPECT_TRUE(resumed.out.ends_with("Probe is ready: http://127.0.0.1:" + port + "/\n")) << resumed.out;
    EXPECT_EQ(state_now(), kOldRunning);
    EXPECT_EQ(phase(), "failed");
  }
}

// velmo killed at each phase of an update (and of its way back): the next command, resume,
// reads the journal and goes back, or leaves an update that answered as it is.
TEST_F(UpdateTransaction, AKilledUpdateIsFinishedByTheNextCommand) {
  const Answer ok = Answer::output("");
  const Answer run_fails = Answer::failure(125, "Error: it broke\n")
                               .writing(state.string(), kOldKept + row("vantro-probe", "Created", "{after:vantro.recipe=}"));
  // The new version running. The made case in the table differs from it in the status alone,
  // Created against Up, and that is what sends resume back or forward, since the test server
  // answers /health in both.
  const std::string kNew = kOldKept + row("vantro-probe", "Up 1 second ago", "{after:vantro.recipe=}");
  struct Case {
    const char* phase;  // the journal's when velmo was killed
    std::string prefix;
    Answer answer;
    std::vector<Step> first;
    std::vector<std::string> way_back;  // the calls of the next command's way back
  };
  const std::string dropped = "volume rm vantro-probe-data.previous";
  // The journal is ahead of podman: it says made while the run call is still being answered, and
  // going-back while the volume is being emptied. In begun and kept the new version has not run,
  // so the data is left alone. From made on it may have written, so the data is put back. In
  // going-back the new container was already removed, so there is no second rm.
  const Case cases[] = {
      {"begun", "stop vantro-probe.previous", ok.writing(state.string(), kOldKept), {},
       {kListingArguments, "rename vantro-probe.previous vantro-probe", kListingArguments, "start vantro-probe", dropped}},
      {"kept", "volume export vantro-probe-data -o ", ok.writing("{arg5}", "old data"), {},
       {kListingArguments, "rename vantro-probe.previous vantro-probe", kListingArguments, "start vantro-probe", dropped}},
      {"made", "run -d --name vantro-probe ",
       Answer::output("c0ffee\n").writing(state.string(), kOldKept + row("vantro-probe", "Created", "{after:vantro.recipe=}")),
       {},
       // It looks first whether the new version answers after all.
       joined({{kListingArguments, kListingArguments, "rm -f -v vantro-probe"}, kPutBack,
               {"rename vantro-probe.previous vantro-probe", kListingArguments, "start vantro-probe", dropped}})},
      {"going-back", "run --rm --network none ", ok, {{"run -d --name vantro-probe ", run_fails}},
       joined({{kListingArguments}, kPutBack,
               {"rename vantro-probe.previous vantro-probe", kListingArguments, "start vantro-probe", dropped}})},
  };
  const std::string port = std::to_string(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    std::filesystem::remove_all(home.path() / "apps/probe/previous");
    set_state(kOldRunning);
    velmo_killed_at({"start", "probe"}, c.prefix, c.answer, c.first);
    EXPECT_EQ(phase(), c.phase);

    // Clears the log, so that calls() holds the calls of resume alone; the state stays as the
    // killed velmo and the late answer left it.
    script();
    const ProcessResult resumed = velmo({"resume"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_TRUE(resumed.out.starts_with("An update of Probe did not finish; going back to its previous version ...\n"))
        << resumed.out << "|" << resumed.err;
    EXPECT_TRUE(resumed.out.ends_with("Waiting for Probe to answer on port " + port + " ...\nProbe is ready: "
                                      "http://127.0.0.1:" + port + "/\n")) << resumed.out;
    // The lock that the killed velmo held has it list the containers again.
    std::vector<std::string> expected = {kListingArguments, kListingArguments};
    expected.insert(expected.end(), c.way_back.begin(), c.way_back.end());
    expected.push_back(kListingArguments);
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(state_now(), kOldRunning);
    EXPECT_EQ(phase(), "failed");
    EXPECT_EQ(read_text(home.path() / "apps/probe/.env"), "VANTRO_PORT=" + port + "\n" + kToken);
  }

  // Killed while the new version was waited for, which answers by the next command: forward.
  std::filesystem::remove_all(home.path() / "apps/probe/previous");
  set_state(kOldRunning);
  velmo_killed_at({"start", "probe"}, "run -d --name vantro-probe ",
                  Answer::output("c0ffee\n").writing(state.string(), kNew));
  EXPECT_EQ(phase(), "made");
  script();
  const ProcessResult forward = velmo({"resume"});
  ASSERT_EQ(forward.exit_code, 0) << forward.err;
  EXPECT_EQ(forward.out, "An update of Probe did not finish, but its new version answers: the update is done. Its "
                         "previous version is kept; to go back to it: velmo rollback probe\n"
                         "Waiting for Probe to answer on port " + port + " ...\n"
                         "Probe is ready: http://127.0.0.1:" + port + "/\n");
  EXPECT_EQ(phase(), "done");
  // Just the first row is compared: the old container is still kept. The row after it has a label
  // that velmo worked out.
  EXPECT_EQ(state_now().substr(0, kOldKept.size()), kOldKept);

  // Killed after the new version answered: nothing to finish, and the kept version stays.
  std::filesystem::remove_all(home.path() / "apps/probe/previous");
  set_state(kOldRunning);
  // The image is asked for twice: in the look before the update, answered at once by the counted
  // step, and after the new version answered. The kill comes at the second, when the journal
  // already says done.
  velmo_killed_at({"start", "probe"}, "inspect --format {{.Image}} vantro-probe", Answer::output("sha256:0ld\n"),
                  {{"inspect --format {{.Image}} vantro-probe", Answer::output("sha256:0ld\n").counted(1)}}, 2);
  EXPECT_EQ(phase(), "done");
  script();
  const ProcessResult resumed = velmo({"resume"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_EQ(resumed.out, "");
  EXPECT_EQ(calls(), (std::vector<std::string>{kListingArguments}));
  EXPECT_EQ(phase(), "done");
}

// velmo rollback after an update that answered: the old container with its data and
// settings; an added app whose old recipe is known gets it back, otherwise the version the
// user went back from is held until start --update.
TEST_F(UpdateTransaction, RollbackGoesBackToTheKeptVersion) {
  const std::string port = std::to_string(server.port());
  // A comment line makes the old recipe's text differ while it still describes the same app, so
  // the comparison at the end can tell which text was put back.
  const std::string old_recipe = "# the recipe before\n" + probe_recipe_text(server.port());
  // The order matters: the part after the loop builds on the held version that the second round
  // leaves.
  for (const bool recipe_known : {true, false}) {
    SCOPED_TRACE(recipe_known ? "old recipe known" : "old recipe unknown");
    std::filesystem::remove_all(home.path() / "apps/probe/previous");
    std::filesystem::remove(home.path() / "apps/probe/recipe.yaml");
    home.write("recipes/probe.yaml", probe_recipe_text(server.port()));
    if (recipe_known) home.write("apps/probe/recipe.yaml", old_recipe);
    set_state(kOldRunning);
    script();
    ASSERT_EQ(velmo({"start", "probe"}).exit_code, 0);
    // A setting changed after the update. The rollback has to lose it again, since it restores the
    // settings of before.
    home.write("apps/probe/.env", "VANTRO_PORT=" + port + "\n" + kToken + "NEW=1\n");

    script();
    const ProcessResult back = velmo({"rollback", "probe"});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(back.out, "Going back to the previous version of Probe ...\n"
                        "Putting back the data of vantro-probe-data ...\n"
                        "Starting Probe with Podman ...\n"
                        "Waiting for Probe to answer on port " + port + " ...\n"
                        "Probe is ready: http://127.0.0.1:" + port + "/\n"
                        "Probe is back at its previous version, with its settings and data as they were before the "
                        "update." + std::string(recipe_known ? " Its previous recipe is back too."
                                                             : " It stays there until: velmo start probe --update") +
                        "\n");
    EXPECT_EQ(calls(), joined({{kListingArguments, kListingArguments, "rm -f -v vantro-probe"}, kPutBack,
                               {"rename vantro-probe.previous vantro-probe", kListingArguments, "start vantro-probe",
                                "volume rm vantro-probe-data.previous"}}));
    EXPECT_EQ(state_now(), kOldRunning);
    EXPECT_EQ(read_text(home.path() / "apps/probe/.env"), "VANTRO_PORT=" + port + "\n" + kToken);
    EXPECT_EQ(read_text(home.path() / "recipes/probe.yaml"), recipe_known ? old_recipe : probe_recipe_text(server.port()));
    // With the old recipe back the journal is gone. Without it the current recipe would update the
    // app again at the next start, so held stays in the journal.
    EXPECT_EQ(phase(), recipe_known ? "" : "held");

    script();
    // A held version has no kept one behind it: the old container is the app again, and its copy
    // of the data is gone.
    const ProcessResult again = velmo({"rollback", "probe"});
    EXPECT_EQ(again.err, "velmo: Probe has no previous version kept.\n");
  }
  // Held: a start keeps the old version and says how to update; start --update updates.
  script();
  const ProcessResult held = velmo({"start", "probe"});
  ASSERT_EQ(held.exit_code, 0) << held.err;
  EXPECT_EQ(held.out, "Probe stays at the version you went back to. To update it: velmo start probe --update\n"
                      "Waiting for Probe to answer on port " + port + " ...\n"
                      "Probe is ready: http://127.0.0.1:" + port + "/\n");
  script();
  // --update overrides the hold, and this update keeps the old version beside the new one, as the
  // first did; the part below lets it go.
  const ProcessResult updated = velmo({"start", "probe", "--update"});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_TRUE(updated.out.starts_with("Updating Probe to the current recipe and settings. Its data is kept.\n"))
      << updated.out;
  EXPECT_EQ(phase(), "done");

  // Let go: the kept container and the copy of the data go with the journal.
  script();
  const ProcessResult let_go = velmo({"rollback", "probe", "--forget"});
  ASSERT_EQ(let_go.exit_code, 0) << let_go.err;
  EXPECT_EQ(let_go.out, "The previous version of Probe is let go; its data copy of less than 1 MB is deleted.\n");
  // The new version is not touched. The copy's volume is looked for before it is removed.
  EXPECT_EQ(calls(), (std::vector<std::string>{kListingArguments, "rm -f -v vantro-probe.previous",
                                               "volume exists vantro-probe-data.previous",
                                               "volume rm vantro-probe-data.previous"}));
  EXPECT_EQ(phase(), "");
}

}  // namespace
}  // namespace velmo::testing
