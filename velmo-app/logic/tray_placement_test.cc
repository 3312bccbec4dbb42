// Where the tray icon goes as the watcher comes and goes, with a grace of 2.5 s.
#include "logic/tray_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::desktop {
namespace {

using std::chrono::milliseconds;

// Each value stands for one call on the placement with its flag folded in: TimeShown and
// TimeNotShown are both time_passed, with x_tray_shows_icon true or false.
enum class Call { StartWithWatcher, StartWithout, Appeared, Vanished, ItemNotMade, TimeShown, TimeNotShown };

struct At {
  Call call;
  // Counted from the start and not from the call before, so the values in a case can be compared
  // directly with the "wake N" texts.
  int ms;  // since the start
};

// "item" or "x-tray" for a placement, "say: ..." with the line's first words, "window", and
// "wake N" for the wake in ms since the start; "-" for a step that does nothing.
std::string outline(const TrayStep& step, Instant start) {
  std::string text;
  // Puts a comma between parts but none before the first. The order of the checks below fixes the
  // order in the text: place, say, window, wake.
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (step.place) add(*step.place == TrayHost::StatusNotifierItem ? "item" : "x-tray");
  // Cuts at the first semicolon or colon, so "the StatusNotifierWatcher has gone; the icon moves
  // to the X tray" keeps only its first half. Commas inside a message stay, as in the one about no
  // tray.
  if (step.say) add("say: " + step.say->substr(0, step.say->find_first_of(";:")));
  if (step.open_window) add("window");
  if (step.wake_at)
    add("wake " + std::to_string(std::chrono::duration_cast<milliseconds>(*step.wake_at - start).count()));
  return text.empty() ? "-" : text;
}

// One placement lives through the whole list, so each answer depends on the calls before it. The
// result holds one text per call, in the same order.
std::vector<std::string> run(const std::vector<At>& calls) {
  TrayPlacement placement(milliseconds(2500));
  const Instant start{};
  std::vector<std::string> steps;
  for (const At& at : calls) {
    const Instant now = start + milliseconds(at.ms);
    TrayStep step;
    switch (at.call) {
      case Call::StartWithWatcher: step = placement.start(true, now); break;
      case Call::StartWithout: step = placement.start(false, now); break;
      case Call::Appeared: step = placement.watcher_appeared(now); break;
      case Call::Vanished: step = placement.watcher_vanished(now); break;
      case Call::ItemNotMade: step = placement.item_not_made(now); break;
      case Call::TimeShown: step = placement.time_passed(now, true); break;
      case Call::TimeNotShown: step = placement.time_passed(now, false); break;
    }
    steps.push_back(outline(step, start));
  }
  return steps;
}

// Each case pairs its calls with the answers expected one for one. With a grace of 2500, a watcher
// lost at 5000 gives a wake at 7500; if that passes, the icon goes to the X tray with a new wake
// at 10000. A watcher back at 6500 clears the wake, so the call at 7500 gives "-". A watcher
// reported gone while the X tray is awaited only repeats the pending wake.
TEST(TrayPlacement, TheIconFollowsTheWatcherWithAGraceBeforeItMovesToTheXTray) {
  const struct {
    const char* name;
    std::vector<At> calls;
    std::vector<std::string> steps;
  } cases[] = {
      {"a watcher at the start takes the icon, with no wake",
       {{Call::StartWithWatcher, 0}, {Call::Appeared, 10}},
       {"item", "-"}},
      {"without one the X tray takes it, and shows it within the grace",
       {{Call::StartWithout, 0}, {Call::Vanished, 10}, {Call::TimeShown, 2500}},
       {"x-tray, wake 2500", "wake 2500", "-"}},
      {"with neither it says so and opens the window",
       {{Call::StartWithout, 0}, {Call::TimeNotShown, 2500}},
       {"x-tray, wake 2500",
        "say: no tray shows the icon (no StatusNotifierWatcher on the session bus, no X tray), window"}},
      {"a watcher that appears later takes the icon from the X tray",
       {{Call::StartWithout, 0}, {Call::TimeShown, 2500}, {Call::Appeared, 9000}},
       {"x-tray, wake 2500", "-", "item, say: a StatusNotifierWatcher appeared"}},
      {"and one that appears within the grace ends the wait for the X tray",
       {{Call::StartWithout, 0}, {Call::Appeared, 1000}, {Call::TimeNotShown, 2500}},
       {"x-tray, wake 2500", "item, say: a StatusNotifierWatcher appeared", "-"}},
      {"a panel that restarts within the grace keeps the item where it is",
       {{Call::StartWithWatcher, 0}, {Call::Vanished, 5000}, {Call::Appeared, 6500}, {Call::TimeNotShown, 7500}},
       {"item", "wake 7500", "-", "-"}},
      {"a watcher gone for good: the icon moves to the X tray at the end of the grace",
       {{Call::StartWithWatcher, 0}, {Call::Vanished, 5000}, {Call::TimeShown, 7500}, {Call::TimeShown, 10000}},
       {"item", "wake 7500", "x-tray, say: the StatusNotifierWatcher has gone, wake 10000", "-"}},
      {"and with no X tray either the window opens",
       {{Call::StartWithWatcher, 0}, {Call::Vanished, 5000}, {Call::TimeShown, 7500}, {Call::TimeNotShown, 10000}},
       {"item", "wake 7500", "x-tray, say: the StatusNotifierWatcher has gone, wake 10000",
        "say: no tray shows the icon (no StatusNotifierWatcher on the session bus, no X tray), window"}},
      {"a watcher that comes back after that takes the icon back",
       {{Call::StartWithWatcher, 0},
        {Call::Vanished, 5000},
        {Call::TimeShown, 7500},
        {Call::Appeared, 8000},
        {Call::Vanished, 20000}},
       {"item", "wake 7500", "x-tray, say: the StatusNotifierWatcher has gone, wake 10000",
        "item, say: a StatusNotifierWatcher appeared", "wake 22500"}},
      {"a wake that comes early changes nothing",
       {{Call::StartWithWatcher, 0}, {Call::Vanished, 5000}, {Call::TimeNotShown, 7499}},
       {"item", "wake 7500", "wake 7500"}},
      {"an item that could not be made leaves the icon on the X tray",
       {{Call::StartWithWatcher, 0}, {Call::ItemNotMade, 0}, {Call::TimeShown, 2500}},
       {"item", "x-tray, wake 2500", "-"}},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which one
    // failed.
    EXPECT_EQ(run(c.calls), c.steps) << c.name;
  }
}

}  // namespace
}  // namespace velmo::desktop
