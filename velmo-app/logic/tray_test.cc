// The tray menu as data, its tooltip and the quit flow.
#include <gtest/gtest.h>

#include "base/text.h"
#include "catalogue/builtin_recipes.h"
#include "logic/menu.h"
#include "logic/notice.h"
#include "logic/quit_flow.h"
#include "logic/testing/desktop_fixture.h"
#include "logic/tray.h"
#include "site.h"

namespace velmo::desktop {
namespace {

using testing::DesktopTest;
using testing::effect_names;
using testing::effects_of;
using testing::started_jobs;
using testing::state_of;
using Names = std::vector<std::string>;

// "id|text|on" per item, submenus as "[title]" followed by their items indented.
std::vector<std::string> outline(const std::vector<MenuItem>& items, const std::string& indent = "") {
  std::vector<std::string> lines;
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::Separator) {
      lines.push_back(indent + "---");
    } else if (item.kind == MenuItem::Kind::Submenu) {
      lines.push_back(indent + "[" + item.text + "]");
      // The nested call gets the longer indent, so its lines arrive already indented and are only
      // appended.
      for (const std::string& line : outline(item.items, indent + "  ")) lines.push_back(line);
    } else {
      // An item without a command has nothing before the first bar, as in "|Starting ...|off".
      lines.push_back(indent + (item.command ? command_text(*item.command) : "") + "|" + item.text + "|" + (item.enabled ? "on" : "off"));
    }
  }
  return lines;
}

// Checks the menu as first built, before any app's state is known: the app items are off and the
// address lines are empty, while the items for the program itself are already on.
TEST(BuildMenu, ItemsFromTopToBottom) {
  // Two recipes keep the list short and are enough to show that each app gets an entry of its own.
  std::vector<Recipe> two(builtin_recipes().begin(), builtin_recipes().begin() + 2);
  const MenuModel menu = build_menu(two, "Starting ...");
  EXPECT_EQ(outline(menu.items), (Names{
                                     "|Velmo " + std::string(site::version()) + "|off",
                                     "window|Open the Velmo|on",
                                     "---",
                                     "[n8n]",
                                     "  open:n8n|Start and open|off",
                                     "  stop:n8n|Stop|off",
                                     "  ---",
                                     "  ||off",
                                     "[Gitea]",
                                     "  open:gitea|Start and open|off",
                                     "  stop:gitea|Stop|off",
                                     "  ---",
                                     "  ||off",
                                     "---",
                                     "|Starting ...|off",
                                     "refresh|Refresh|on",
                                     "data|Open the data folder|on",
                                     "update|Look for a newer version|on",
                                     "---",
                                     "quit|Quit and stop all apps|on",
                                 }));
  // These are positions in the top-level list, where the version line is 0, the window item 1 and
  // the separator 2. Items inside a submenu are not counted.
  EXPECT_EQ(menu.app_entries, (std::vector<std::size_t>{3, 4}));
}

class TrayTest : public DesktopTest {
 protected:
  // Every test of this fixture begins after the start, with the catalogue read and the rows in
  // place.
  void SetUp() override { start(); }
  // Goes through app_entries because other items stand before the apps. The order is the
  // catalogue's: 0 is n8n, 1 Gitea, 2 Open WebUI and 3 Ollama.
  const MenuItem& app_entry(std::size_t i) { return state.menu.items[state.menu.app_entries[i]]; }
};

TEST_F(TrayTest, AppEntriesFollowTheRows) {
  // Apps not named here are read as not installed, which is where Open WebUI's expected title
  // comes from.
  read_states({{"n8n", state_of(AppState::Kind::Ready)}, {"gitea", state_of(AppState::Kind::ContainerState, "exited")}});
  // A running action outweighs the state: n8n is ready, yet its title says "stopping ..." and both
  // of its items are off.
  row("n8n").busy_verb = AppVerb::Stop;
  // A row without a state shows the bare name as its title, and the app can still be started.
  row("ollama").state.reset();
  // The rows were changed directly and not through an event, so the menu has to be brought up to
  // date by hand.
  update_menu(state);
  EXPECT_EQ(outline({app_entry(0), app_entry(1), app_entry(2), app_entry(3)}),
            (Names{"[n8n  -  stopping ...]", "  open:n8n|Open|off", "  stop:n8n|Stop|off", "  ---",
                   "  |http://127.0.0.1:35678/|off",
                   "[Gitea  -  stopped]", "  open:gitea|Start and open|on", "  stop:gitea|Stop|off", "  ---",
                   "  |http://127.0.0.1:33009/|off",
                   "[Open WebUI  -  not installed]", "  open:open-webui|Install and open|on",
                   "  stop:open-webui|Stop|off", "  ---", "  |http://127.0.0.1:33000/|off",
                   "[Ollama]", "  open:ollama|Start and open|on", "  stop:ollama|Stop|off", "  ---",
                   "  |http://127.0.0.1:31434/|off"}));
  // The state is still Ready underneath, so ending the action is enough to switch Stop on again.
  row("n8n").busy_verb.reset();
  update_menu(state);
  EXPECT_TRUE(app_entry(0).items[kStopItem].enabled);
}

TEST_F(TrayTest, StatusLineAndUpdateItem) {
  set_notice(state, "Podman is running");
  update_menu(state);
  EXPECT_EQ(state.menu.items[state.menu.status_line].text, "Podman is running");
  // This reference is read again after later update_menu calls, so the test relies on the menu's
  // items being changed in place and not rebuilt.
  const MenuItem& update = state.menu.items[state.menu.update_item];
  EXPECT_EQ(update.text, "Look for a newer version");
  state.update = AvailableUpdate{"0.3.0", 1, "", "", ""};
  update_menu(state);
  EXPECT_EQ(update.text, "Update to version 0.3.0");
  EXPECT_TRUE(update.enabled);
  // The available version is still set, so this shows that a running update takes the item over
  // and switches it off.
  state.updating = true;
  update_menu(state);
  EXPECT_EQ(update.text, "Updating ...");
  EXPECT_FALSE(update.enabled);
}

TEST_F(TrayTest, TooltipNamesTheReadyAppsAndKeeps127Characters) {
  EXPECT_EQ(tooltip_text(state), "Velmo " + std::string(site::version()));
  // Gitea comes first here but n8n comes first in the tooltip, which follows the catalogue. Ollama
  // is only starting and is left out.
  read_states({{"gitea", state_of(AppState::Kind::Ready)}, {"n8n", state_of(AppState::Kind::Ready)},
               {"ollama", state_of(AppState::Kind::Starting)}});
  EXPECT_EQ(tooltip_text(state), "Velmo " + std::string(site::version()) + ": n8n, Gitea running");

  // The names are changed in the catalogue alone, so the tooltip has to take them from there. The
  // long first name pushes the cut into the second.
  state.catalogue.recipes[0].name = std::string(100, 'n');
  // The 127th character is a two-byte one: it is kept whole.
  state.catalogue.recipes[1].name = "Gg\xc3\xa9" + std::string(40, 'g');
  const std::string tooltip = tooltip_text(state);
  // Characters are counted here, not bytes; the last one takes two bytes, so the text's size in
  // bytes is above 127.
  EXPECT_EQ(count_scalars(tooltip), 127u);
  EXPECT_TRUE(tooltip.ends_with(", Gg\xc3\xa9")) << tooltip;
}

TEST_F(TrayTest, QuitAnsweredNoAtEitherQuestionChangesNothing) {
  set_notice(state, "Podman is running");
  const Reaction asked = handle(event::MenuChosen{command::Quit{}});
  // ASSERT stops the test here when there is no question, since the next line takes element 0.
  ASSERT_EQ(effects_of<effect::AskQuestion>(asked.effects).size(), 1u);
  const effect::AskQuestion first = effects_of<effect::AskQuestion>(asked.effects)[0];
  EXPECT_EQ(first.question, Question::Quit);
  EXPECT_EQ(first.text, "Quit the Velmo and stop all apps?\n\nTheir data and settings stay.");
  EXPECT_EQ(first.caption, "Velmo " + std::string(site::version()));
  // A no leaves only the usual menu and tooltip effects: no second question and no job.
  EXPECT_EQ(effect_names(handle(event::QuestionAnswered{Question::Quit, false}).effects), (Names{"menu", "tooltip"}));

  // The yes follows the no without Quit being chosen again, and still brings the second question.
  const Reaction second = handle(event::QuestionAnswered{Question::Quit, true});
  const effect::AskQuestion sure = effects_of<effect::AskQuestion>(second.effects)[0];
  EXPECT_EQ(sure.question, Question::QuitSure);
  EXPECT_EQ(sure.text, "Are you sure? Every running app stops now and does not start again at the next sign-in.");
  EXPECT_EQ(effect_names(handle(event::QuestionAnswered{Question::QuitSure, false}).effects),
            (Names{"menu", "tooltip"}));
  // The notice set at the top has outlived both refusals.
  EXPECT_EQ(state.notice, "Podman is running");
}

// Takes the whole path: the menu choice, a yes to each question, then the job's answer. Apps are
// stopped only after the second yes, and the program ends only once QuitDone reports success.
TEST_F(TrayTest, QuitYesYesStopsAllAndEnds) {
  handle(event::MenuChosen{command::Quit{}});
  handle(event::QuestionAnswered{Question::Quit, true});
  const Reaction stopping = handle(event::QuestionAnswered{Question::QuitSure, true});
  EXPECT_EQ(effect_names(stopping.effects), (Names{"job:StopAll", "menu", "tooltip"}));
  EXPECT_EQ(state.notice, "Stopping all apps ...");
  const Reaction done = handle(event::QuitDone{Outcome::success()});
  // Nothing is left to carry out by then; the end is told through control alone.
  EXPECT_TRUE(done.effects.empty());
  EXPECT_EQ(done.control.kind, Control::Kind::End);
}

TEST_F(TrayTest, AFailingQuitStaysInTheTray) {
  // The failure text opens with an empty line on purpose of the case: the notice skips it, takes
  // "Not stopped: n8n." and puts "Not quit: " in front. The line about podman does not reach the
  // notice.
  const Reaction done = handle(event::QuitDone{fail("\nNot stopped: n8n.\n\"podman stop\" failed.")});
  EXPECT_EQ(done.control.kind, Control::Kind::Wait);
  EXPECT_EQ(state.notice, "Not quit: Not stopped: n8n.");
  // The same text is also kept as the held message, and the menu's status line shows it too.
  EXPECT_EQ(state.held_message, state.notice);
  EXPECT_EQ(state.menu.items[state.menu.status_line].text, "Not quit: Not stopped: n8n.");
}

}  // namespace
}  // namespace velmo::desktop
