#include "gtk/event_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velmo::desktop {
namespace {

using std::chrono::milliseconds;

// The name of what happened, for the record of a test.
std::string name_of(const HostEvent& event) {
  if (const auto* chosen = std::get_if<event::MenuChosen>(&event)) return command_text(chosen->command);
  if (std::holds_alternative<event::Tick>(event)) return "tick";
  if (std::holds_alternative<event::ShowWindow>(event)) return "show";
  if (const auto* answer = std::get_if<event::QuestionAnswered>(&event)) return answer->yes ? "yes" : "no";
  if (std::holds_alternative<event::StatesRead>(event)) return "states read";
  return "other";
}

Control wait() { return Control{Control::Kind::Wait, {}}; }
Control end() { return Control{Control::Kind::End, {}}; }

// A loop that ends after a long while whatever happens, so that a fault fails the test instead
// of hanging it.
class Loop : public ::testing::Test {
 protected:
  Loop() {
    guard_ = g_timeout_add_seconds(
        20,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Loop*>(data);
          self->timed_out_ = true;
          self->guard_ = 0;
          self->loop.end();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  ~Loop() override {
    if (guard_ != 0) g_source_remove(guard_);
  }
  void run() {
    loop.run();
    EXPECT_FALSE(timed_out_);
  }

  EventLoop loop;
  std::vector<std::string> handled;

 private:
  unsigned guard_ = 0;
  bool timed_out_ = false;
};

TEST_F(Loop, EventsFromOtherThreadsComeInTheOrderEachPostedThemAndEndStopsTheSender) {
  constexpr int kPerThread = 200;
  std::atomic<int> counted{0};
  std::vector<std::vector<int>> seen(2);
  loop.set_handler([&](const HostEvent& event) {
    const std::string id = std::get<command::OpenLesson>(std::get<event::MenuChosen>(event).command).id;
    seen[id[0] - 'a'].push_back(std::stoi(id.substr(1)));
    return ++counted == 2 * kPerThread ? end() : wait();
  });
  std::vector<std::thread> posters;
  for (const char thread : {'a', 'b'}) {
    posters.emplace_back([sender = loop.sender(), thread] {
      for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(sender(event::MenuChosen{command::OpenLesson{thread + std::to_string(i)}}));
    });
  }
  run();
  for (std::thread& poster : posters) poster.join();
  for (const std::vector<int>& numbers : seen) {
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(numbers[i], i);
  }
  EXPECT_TRUE(loop.ended());
  EXPECT_FALSE(loop.sender()(event::Tick{}));
}

// A handler that spins a nested loop, as a GTK dialog does: what is posted meanwhile waits
// until it returns, and what the shell reports on the dialog comes before that.
TEST_F(Loop, EventsPostedDuringANestedLoopWaitForTheHandlerAndTheShellsReportComesFirst) {
  std::atomic<bool> posted{false};
  loop.set_handler([&](const HostEvent& event) {
    const std::string name = name_of(event);
    handled.push_back(name);
    if (name == "quit") {
      std::thread poster([sender = loop.sender(), &posted] {
        EXPECT_TRUE(sender(event::StatesRead{fail("the reading of a job")}));
        posted = true;
      });
      GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
      // Runs the nested loop until the post has surely been seen by it, and a while longer.
      g_timeout_add(
          5,
          [](gpointer data) -> gboolean {
            auto* state = static_cast<std::pair<GMainLoop*, std::atomic<bool>*>*>(data);
            if (!state->second->load()) return G_SOURCE_CONTINUE;
            g_main_loop_quit(state->first);
            delete state;
            return G_SOURCE_REMOVE;
          },
          new std::pair<GMainLoop*, std::atomic<bool>*>(nested, &posted));
      g_main_loop_run(nested);
      for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
      g_main_loop_unref(nested);
      poster.join();
      EXPECT_EQ(handled, std::vector<std::string>{"quit"});
      loop.post_next(event::QuestionAnswered{Question::Quit, true});
      return wait();
    }
    return name == "states read" ? end() : wait();
  });
  ASSERT_TRUE(loop.post(event::MenuChosen{command::Quit{}}));
  run();
  EXPECT_EQ(handled, (std::vector<std::string>{"quit", "yes", "states read"}));
}

// A toolkit callback that needs its answer now: handled at once when the handler is idle,
// refused while the handler runs (it is never entered twice), refused after the end.
TEST_F(Loop, HandleNowRunsTheHandlerAtOnceOnlyWhenItIsIdle) {
  bool refused_inside = false;
  loop.set_handler([&](const HostEvent& event) {
    handled.push_back(name_of(event));
    if (name_of(event) == "refresh") refused_inside = !loop.handle_now(event::Tick{});
    return name_of(event) == "show" ? end() : wait();
  });
  EXPECT_TRUE(loop.handle_now(event::MenuChosen{command::Refresh{}}));
  EXPECT_TRUE(refused_inside);
  EXPECT_TRUE(loop.handle_now(event::ShowWindow{}));
  EXPECT_FALSE(loop.handle_now(event::Tick{}));
  EXPECT_EQ(handled, (std::vector<std::string>{"refresh", "show"}));
}

TEST_F(Loop, WaitUntilPostsATickAtTheInstantAndEndDropsWhatIsQueued) {
  loop.set_handler([&](const HostEvent& event) {
    handled.push_back(name_of(event));
    if (handled.size() == 1) return Control{Control::Kind::WaitUntil, std::chrono::steady_clock::now() + milliseconds(20)};
    EXPECT_TRUE(loop.post(event::ShowWindow{}));  // queued, then dropped by the end
    return end();
  });
  ASSERT_TRUE(loop.post(event::MenuChosen{command::Refresh{}}));
  run();
  EXPECT_EQ(handled, (std::vector<std::string>{"refresh", "tick"}));
}

}  // namespace
}  // namespace velmo::desktop
