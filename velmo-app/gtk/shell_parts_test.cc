// The parts of the shell that need no display: the question's two texts, the program starts
// of the desktop and the job pool: its lanes, its stop and a thread that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtk/job_pool.h"
#include "gtk/program_start.h"
#include "gtk/question_box.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::desktop {
namespace {

using testing::TempFolder;

// Both quit questions get a bold title and a text under it: without an empty line the first
// question of the text is the title.
TEST(QuestionTexts, TheTextBeforeTheFirstEmptyLineIsThePrimaryOne) {
  const struct {
    std::string text, primary, secondary;
  } cases[] = {
      {"Quit the Velmo and stop all apps?\n\nTheir data and settings stay.", "Quit the Velmo and stop all apps?",
       "Their data and settings stay."},
      {"Are you sure? Every running app stops now.", "Are you sure?", "Every running app stops now."},
      {"No question here. Nor here.", "No question here. Nor here.", ""},
      {"A question at the end?", "A question at the end?", ""},
      {"One\nline\n\nThen two\n\nempty lines", "One\nline", "Then two\n\nempty lines"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(question_texts(c.text), std::make_pair(c.primary, c.secondary)) << c.text;
  }
}

// Waits up to ten seconds for a file that a started program writes.
std::string wait_for_file(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::read_text(path);
}

TEST(StartDetached, TheProgramGetsItsArgumentsThePathGivenASessionOfItsOwnAndNoStreams) {
  TempFolder folder;
  const std::filesystem::path report = folder.path() / "report";
  const std::filesystem::path program = folder.path() / "program";
  // Its session id is its own process id once it leads a new session; its input is empty.
  testing::write_script(program,
                        "read -r line; { printf '%s|' \"$@\"; echo \"$PATH\"; "
                        "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo own-session; "
                        "echo \"input:$line\"; } > '" + report.string() + ".new'\n"
                        "mv '" + report.string() + ".new' '" + report.string() + "'\n");
  const std::string path = "/usr/bin:/bin:" + folder.path().string();
  ASSERT_TRUE(start_detached(program.string(), {"-T", "a title", "two words"}, path).ok());
  EXPECT_EQ(wait_for_file(report), "-T|a title|two words|" + path + "\nown-session\ninput:\n");
}

TEST(StartDetached, AProgramThatIsNotThereIsTheSystemsWords) {
  const Outcome started = start_detached("velmo-no-such-program", {}, std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.message(), "No such file or directory");
}

// True when the pool took the job (no JobNotStarted came back).
bool taken(const std::optional<event::JobNotStarted>& not_started) { return !not_started; }

TEST(JobPool, AStopRequestEndsTheWaitsOfTheJobsAtOnce) {
  std::atomic<int> posted{0};
  JobPool pool([&](HostEvent) {
    ++posted;
    return true;
  });
  // The update watcher's first wait is 5 s and its next 25 s: without the stop it runs on.
  ASSERT_TRUE(taken(pool.start(1, job::WatchUpdates{"http://127.0.0.1:9/latest.txt", {}})));
  ASSERT_TRUE(taken(pool.start(2, job::WatchUpdates{"http://127.0.0.1:9/latest.txt", {}})));
  EXPECT_EQ(pool.running(), 2);
  pool.request_stop();
  EXPECT_TRUE(pool.wait_until_idle(std::chrono::seconds(4)));
  EXPECT_EQ(posted, 0);
}

// Jobs that wait until they are let go, and say which ones have run.
class HeldJobs {
 public:
  void run(const Job& job) {
    std::unique_lock lock(mutex_);
    const auto* action = std::get_if<job::AppAction>(&job);
    const std::string name = action ? std::string(verb_word(action->verb)) + ":" + action->id : "read";
    started_.push_back(name);
    changed_.notify_all();
    if (action && action->verb == AppVerb::Open) changed_.wait(lock, [this] { return let_go_; });
  }
  // True once that many jobs have started, within a few seconds.
  bool started(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return started_.size() >= count; });
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  bool let_go_ = false;
};

TEST(JobPool, InstallsThatTakeEveryWorkerOfTheirsHoldUpNeitherAReadNorAStop) {
  HeldJobs held;
  JobPool pool([](HostEvent) { return true; }, [&](const Job& job, const EventSender&) { held.run(job); });
  const std::vector<std::string> apps = {"n8n", "gitea", "ollama", "open-webui"};
  JobId id = 0;
  for (const std::string& app : apps) ASSERT_TRUE(taken(pool.start(++id, job::AppAction{app, AppVerb::Open, {}})));
  ASSERT_TRUE(held.started(3));
  ASSERT_TRUE(taken(pool.start(++id, job::ReadStates{{}, 1})));
  ASSERT_TRUE(taken(pool.start(++id, job::AppAction{"n8n", AppVerb::Stop, {}})));
  ASSERT_TRUE(held.started(5));
  std::vector<std::string> names = held.names();
  // The fourth install waits for a worker of its lane; the read and the stop did not wait.
  EXPECT_EQ(std::count(names.begin(), names.end(), "open:open-webui"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "read"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "stop:n8n"), 1);
  held.let_go();
  ASSERT_TRUE(held.started(6));
  EXPECT_TRUE(pool.wait_until_idle(std::chrono::seconds(5)));
  EXPECT_EQ(held.names().back(), "open:open-webui");
}

// Threads of the system, but for as many refusals as it is told to give first.
class RefusingThreads {
 public:
  explicit RefusingThreads(int refusals) : refusals_(refusals) {}
  JobPool::ThreadStarter starter() {
    return [this](std::function<void()> work) -> Outcome {
      if (refusals_ > 0) {
        --refusals_;
        return fail("Resource temporarily unavailable");
      }
      return start_detached_thread(std::move(work));
    };
  }
  void refuse_all() { refusals_ = 1000; }

 private:
  std::atomic<int> refusals_;
};

TEST(JobPool, AJobWhoseLaneGetsNoThreadComesBackAsItsEventAndTheNextJobsRun) {
  RefusingThreads threads(1);
  HeldJobs held;
  JobPool pool([](HostEvent) { return true; }, [&](const Job& job, const EventSender&) { held.run(job); },
               threads.starter());
  const std::optional<event::JobNotStarted> refused = pool.start(7, job::AppAction{"n8n", AppVerb::Stop, {}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->id, 7U);
  EXPECT_EQ(refused->error, "Resource temporarily unavailable");
  const auto* action = std::get_if<job::AppAction>(&refused->job);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->id, "n8n");
  // Not counted as running: the end of the program does not wait for it.
  EXPECT_EQ(pool.running(), 0);

  ASSERT_TRUE(taken(pool.start(8, job::AppAction{"gitea", AppVerb::Stop, {}})));
  ASSERT_TRUE(taken(pool.start(9, job::ReadStates{{}, 1})));
  ASSERT_TRUE(held.started(2));
  EXPECT_TRUE(pool.wait_until_idle(std::chrono::seconds(5)));
  std::vector<std::string> names = held.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"read", "stop:gitea"}));
}

TEST(JobPool, ALaneThatHasAWorkerKeepsAJobForItWhenNoMoreThreadsCanBeMade) {
  RefusingThreads threads(0);
  HeldJobs held;
  JobPool pool([](HostEvent) { return true; }, [&](const Job& job, const EventSender&) { held.run(job); },
               threads.starter());
  ASSERT_TRUE(taken(pool.start(1, job::AppAction{"n8n", AppVerb::Open, {}})));
  ASSERT_TRUE(held.started(1));
  threads.refuse_all();
  ASSERT_TRUE(taken(pool.start(2, job::AppAction{"gitea", AppVerb::Open, {}})));
  held.let_go();
  ASSERT_TRUE(held.started(2));
  EXPECT_TRUE(pool.wait_until_idle(std::chrono::seconds(5)));
  EXPECT_EQ(held.names(), (std::vector<std::string>{"open:n8n", "open:gitea"}));
}

}  // namespace
}  // namespace velmo::desktop
