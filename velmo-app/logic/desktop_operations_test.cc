// What only the desktop does: terminals, the setup, Podman Desktop, the data folder, web
// pages, and the update look and install.
#include <gtest/gtest.h>

#include "logic/desktop_operations.h"
#include "logic/notice.h"
#include "logic/testing/desktop_fixture.h"
#include "site.h"

namespace velmo::desktop {
namespace {

using testing::DesktopTest;
using testing::effect_names;
using testing::effects_of;
using testing::page_scripts;
using testing::started_jobs;
using Names = std::vector<std::string>;

// The tail every terminal script is expected to end in. The ";" opens the shell even when the
// command before it failed, "exec" lets that shell take the script's place, and ":-" falls back to
// /bin/sh when SHELL is unset or empty.
const char* const kShell = "; exec \"${SHELL:-/bin/sh}\"";

// Each test sends page messages or events into the loop's handler, then checks the effects it
// returned and the state it left. Nothing is really started: a terminal is only a StartProgram to
// compare, and a job's answer is an event the test makes up.
class DesktopOperationsTest : public DesktopTest {
 protected:
  void SetUp() override {
    fake.programs.insert("/opt/velmo/velmo");
    start();
  }
  // Zero or several starts fail the test here without stopping it. With zero, an empty
  // StartProgram comes back, so the caller's comparisons fail too instead of reading past the end
  // of the list.
  effect::StartProgram only_start(const Reaction& reaction) {
    const auto starts = effects_of<effect::StartProgram>(reaction.effects);
    EXPECT_EQ(starts.size(), 1u);
    return starts.empty() ? effect::StartProgram{} : starts[0];
  }
  AvailableUpdate newer{"0.3.0", 1234, std::string(64, 'a'), "velmo-0.3.0-linux-x64", "https://velmo.example/d/v"};
};

// The steps build on each other, from the last choice to the first. TERMINAL wins at "kitty"
// although x-terminal-emulator is still on PATH, and no kitty program had to be added for that.
TEST_F(DesktopOperationsTest, TheTerminalProgram) {
  EXPECT_EQ(terminal_program(state.world), "xterm");
  fake.programs.insert("/usr/bin/x-terminal-emulator");
  EXPECT_EQ(terminal_program(state.world), "x-terminal-emulator");
  fake.variables["TERMINAL"] = "kitty";
  EXPECT_EQ(terminal_program(state.world), "kitty");
  // An empty TERMINAL counts as unset, as DesktopWorld::variable promises, so the choice goes back
  // to x-terminal-emulator rather than to a program without a name.
  fake.variables["TERMINAL"] = "";
  EXPECT_EQ(terminal_program(state.world), "x-terminal-emulator");
}

TEST_F(DesktopOperationsTest, SetupRunsVelmoNextToThisProgramInATerminal) {
  const effect::StartProgram start = only_start(message("setup"));
  EXPECT_EQ(start.program, "xterm");
  // After "sh -c SCRIPT" the next word becomes $0 and the one after it $1. The second "sh"
  // therefore only fills $0, and the path reaches the script as one quoted word, even if it held
  // spaces.
  EXPECT_EQ(start.arguments, (Names{"-T", "Set up Podman - Velmo", "-e", "sh", "-c",
                                    std::string("\"$1\" setup") + kShell, "sh", "/opt/velmo/velmo"}));
  EXPECT_FALSE(start.path);
  EXPECT_EQ(start.failure_prefix, "The setup could not be started: ");

  // A start is never waited for, so its failure arrives later as an event. The event brings back
  // the prefix the effect carried, and the handler only has to join it to the system's reason.
  handle(event::ProgramNotStarted{start.failure_prefix, "Permission denied", start.program});
  EXPECT_EQ(state.notice, "The setup could not be started: Permission denied");
}

TEST_F(DesktopOperationsTest, SetupWithoutVelmoOrWithoutItsOwnPath) {
  // With the program gone, setup is refused before any terminal opens. Otherwise the user would
  // get a window holding nothing but the shell's error.
  fake.programs.clear();
  EXPECT_TRUE(effects_of<effect::StartProgram>(message("setup").effects).empty());
  EXPECT_EQ(state.notice, "The setup could not be started: velmo is not next to this program.");
  // Now the program's own path is unknown, so there is no folder to look in. The notice gives the
  // system's reason in place of the "not next to this program" text.
  fake.own_program.reset();
  message("setup");
  EXPECT_EQ(state.notice, "The setup could not be started: No such file or directory");
}

TEST_F(DesktopOperationsTest, TerminalForTheRuntimeWithItsPath) {
  fake.programs.insert("/usr/bin/podman");
  fake.programs.insert("/usr/local/bin/docker");
  effect::StartProgram start = only_start(message("terminal"));
  EXPECT_EQ(start.arguments, (Names{"-T", "podman - Velmo", "-e", "sh", "-c", std::string("\"$1\" ps -a") + kShell,
                                    "sh", "podman"}));
  // Own folder /opt/velmo, then podman's folder /usr/bin, then the whole current PATH,
  // "/usr/local/bin:/usr/bin". The second /usr/bin is expected: repeated folders are not removed,
  // and the first match wins anyway.
  EXPECT_EQ(start.path, "/opt/velmo:/usr/bin:/usr/local/bin:/usr/bin");
  EXPECT_EQ(start.failure_prefix, "The terminal could not be opened: ");

  // The runtime's name comes from a state read. "Docker" is compared in lower case, so the title,
  // the script's argument and the folder put into PATH all change to docker together.
  read_states({}, "Docker");
  start = only_start(message("terminal"));
  EXPECT_EQ(start.arguments[1], "docker - Velmo");
  EXPECT_EQ(start.arguments.back(), "docker");
  EXPECT_EQ(start.path, "/opt/velmo:/usr/local/bin:/usr/local/bin:/usr/bin");
}

TEST_F(DesktopOperationsTest, TerminalPathEdgeCases) {
  struct Case {
    const char* what;
    std::optional<std::string> own;
    std::optional<std::string> path;
    std::optional<std::string> expected;
  };
  // A part that is not known is left out together with its ":", because an empty PATH entry means
  // the current folder to a shell. Empty entries the user's own PATH already had stay. "/opt/a:b"
  // cannot be written as one entry, since it would be read as "/opt/a" and "b", so no PATH is
  // given at all.
  const Case cases[] = {
      {"no runtime program found", "/opt/velmo/velmo-app", "/bin:/usr/bin", "/opt/velmo:/bin:/usr/bin"},
      {"own path unknown", std::nullopt, "/bin", "/bin"},
      {"no PATH at all", "/opt/velmo/velmo-app", std::nullopt, "/opt/velmo"},
      {"empty entries are kept", "/opt/velmo/velmo-app", "/bin::/usr/bin", "/opt/velmo:/bin::/usr/bin"},
      {"a folder with a colon leaves PATH alone", "/opt/a:b/velmo-app", "/bin", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each row sets both the own path and PATH, so nothing is carried over from the row before.
    fake.own_program = c.own;
    if (c.path) {
      fake.variables["PATH"] = *c.path;
    } else {
      fake.variables.erase("PATH");
    }
    EXPECT_EQ(terminal_path(state.world, "podman"), c.expected) << c.what;
  }
}

TEST_F(DesktopOperationsTest, PodmanDesktopIsLookedForInItsOrder) {
  const std::filesystem::path user_export = "/home/user/.local/share/flatpak/exports/bin/io.podman_desktop.PodmanDesktop";
  const std::filesystem::path xdg_export = "/data/flatpak/exports/bin/io.podman_desktop.PodmanDesktop";
  const std::filesystem::path system_export = "/var/lib/flatpak/exports/bin/io.podman_desktop.PodmanDesktop";
  EXPECT_FALSE(find_podman_desktop(state.world));
  fake.files.insert(system_export);
  EXPECT_EQ(find_podman_desktop(state.world), system_export);
  fake.files.insert(user_export);
  EXPECT_EQ(find_podman_desktop(state.world), user_export);
  // XDG_DATA_HOME replaces ~/.local/share instead of adding to it. The export under /home/user
  // still exists but is no longer looked at, so the system's one is found until /data has its own.
  fake.variables["XDG_DATA_HOME"] = "/data";
  EXPECT_EQ(find_podman_desktop(state.world), system_export) << "XDG_DATA_HOME names the user's data";
  fake.files.insert(xdg_export);
  EXPECT_EQ(find_podman_desktop(state.world), xdg_export);
  // The PATH search asks for a program file, while for the two Flatpak exports being an existing
  // file is enough.
  fake.files.insert("/usr/bin/podman-desktop");  // a file, but not one that runs
  EXPECT_EQ(find_podman_desktop(state.world), xdg_export);
  fake.programs.insert("/usr/bin/podman-desktop");
  EXPECT_EQ(find_podman_desktop(state.world), "/usr/bin/podman-desktop");
}

TEST_F(DesktopOperationsTest, OpenAndGetPodmanDesktop) {
  message("desktop");
  EXPECT_EQ(state.notice, "Podman Desktop could not be opened: Podman Desktop is not installed.");
  handle(event::ShowWindow{});
  EXPECT_NE(page_scripts(message("ready").effects)[0].find(R"("desktop":"install")"), std::string::npos);

  const effect::StartProgram get = only_start(message("desktop-get"));
  // "&&" installs only if the remote could be added or was there already, and ";" prints the
  // closing hint either way. With --user everything goes into the user's own Flatpak installation.
  // The address and the app's id are passed as $1 and $2.
  EXPECT_EQ(get.arguments,
            (Names{"-T", "Podman Desktop - Velmo", "-e", "sh", "-c",
                   std::string("flatpak remote-add --user --if-not-exists flathub \"$1\" && flatpak install --user "
                               "--assumeyes flathub \"$2\"; echo; echo You can close this window.") +
                       kShell,
                   "sh", "https://dl.flathub.org/repo/flathub.flatpakrepo", "io.podman_desktop.PodmanDesktop"}));
  EXPECT_EQ(get.failure_prefix, "Podman Desktop could not be fetched: ");

  // No state read happens between this and the next message, so "desktop-get" must look for the
  // program itself rather than rely on what the state last held.
  fake.programs.insert("/usr/local/bin/podman-desktop");
  EXPECT_TRUE(effects_of<effect::StartProgram>(message("desktop-get").effects).empty()) << "installed already";
  const effect::StartProgram open = only_start(message("desktop"));
  EXPECT_EQ(open.program, "/usr/local/bin/podman-desktop");
  EXPECT_TRUE(open.arguments.empty());
  EXPECT_EQ(open.failure_prefix, "Podman Desktop could not be opened: ");
  // The page offers "open" once a state read has looked again.
  read_states({});
  EXPECT_NE(page_scripts(message("ready").effects)[0].find(R"("desktop":"open")"), std::string::npos);
}

TEST_F(DesktopOperationsTest, DataFolderAndWebPages) {
  const effect::OpenAddress data = effects_of<effect::OpenAddress>(message("data").effects)[0];
  EXPECT_EQ(data.address, home.string());
  EXPECT_EQ(data.failure_prefix, "The data folder could not be opened: ") << "a failure is told";
  EXPECT_EQ(effects_of<effect::OpenAddress>(message("first:gitea").effects)[0].address,
            "https://velmo.example/help/#first-gitea");
  EXPECT_EQ(effects_of<effect::OpenAddress>(message("lesson:ollama").effects)[0].address,
            "https://learn.velmo.example/books/T11-L01");

  // The new recipe has to be in the catalogue first. Otherwise the two checks below would only
  // show that an unknown id opens nothing.
  add_recipe_file(testing::recipe_text("notes", "Notes", 35001));
  message("refresh");
  catalogue_read();
  EXPECT_TRUE(effects_of<effect::OpenAddress>(message("first:notes").effects).empty()) << "not built in";
  EXPECT_TRUE(effects_of<effect::OpenAddress>(message("lesson:notes").effects).empty()) << "no lesson";
  // Without VELMO_HOME and HOME there is no data folder to name, so nothing may be opened.
  fake.variables.erase("VELMO_HOME");
  fake.variables.erase("HOME");
  EXPECT_TRUE(effects_of<effect::OpenAddress>(message("data").effects).empty());
}

TEST_F(DesktopOperationsTest, LookingWhenAskedAndWhenNot) {
  const Reaction look = message("update-look");
  EXPECT_EQ(state.notice, "Asking velmo.example for a newer version ...");
  EXPECT_EQ(std::get<job::LookForUpdate>(started_jobs(look.effects)[0]).list_address,
            "https://velmo.example/velmo/latest.txt");

  struct Case {
    const char* what;
    Result<std::optional<AvailableUpdate>> result;
    bool asked;
    std::string notice;
  };
  // Only a look that was asked for may answer in the notice; the watcher stays silent when it
  // finds nothing or fails. A failure shows its first line with text: "\nThe list could not be
  // fetched.\nmore" skips the empty line and drops "more".
  const Case cases[] = {
      {"none, asked", std::optional<AvailableUpdate>(), true,
       "This is the newest version (" + std::string(site::version()) + ")."},
      {"none, watcher", std::optional<AvailableUpdate>(), false, "before"},
      {"failure, asked", fail("\nThe list could not be fetched.\nmore"), true, "The list could not be fetched."},
      {"failure, watcher", fail("The list could not be fetched."), false, "before"},
  };
  for (const Case& c : cases) {
    set_notice(state, "before");
    handle(event::UpdateLooked{c.result, c.asked});
    EXPECT_EQ(state.notice, c.notice) << c.what;
    EXPECT_FALSE(state.update) << c.what;
  }
  // A version the watcher finds is kept and renames the menu item, but the notice stays as the
  // last row left it. The same answer to an asked look is told.
  handle(event::UpdateLooked{std::optional<AvailableUpdate>(newer), false});
  EXPECT_EQ(state.notice, "before");
  ASSERT_TRUE(state.update);
  EXPECT_EQ(state.menu.items[state.menu.update_item].text, "Update to version 0.3.0");
  handle(event::UpdateLooked{std::optional<AvailableUpdate>(newer), true});
  EXPECT_EQ(state.notice, "Version 0.3.0 is out.");
}

// The watcher's first look carries what a failed installer left: it is told in the notice and
// stays at the update's banner.
TEST_F(DesktopOperationsTest, AFailedInstallerIsToldAtTheUpdate) {
  // This look was not asked for, yet it changes the notice, since a failed installer is news the
  // user has not had.
  event::UpdateLooked looked{std::optional<AvailableUpdate>(newer), false};
  looked.installer_failed = "No room was left in /opt/velmo.";
  handle(event::ShowWindow{});
  const Reaction shown = handle(looked);
  EXPECT_EQ(state.notice, "The last update did not go in: No room was left in /opt/velmo.");
  EXPECT_NE(page_scripts(shown.effects).back().find(
                R"("update":{"version":"0.3.0","busy":false,"problem":"The last update did not go in: No room was left in /opt/velmo."})"),
            std::string::npos);
}

TEST_F(DesktopOperationsTest, UpdateLooksFirstThenInstallsOnce) {
  EXPECT_EQ(effect_names(message("update").effects)[0], "job:LookForUpdate");
  handle(event::UpdateLooked{std::optional<AvailableUpdate>(newer), true});
  // The open window is what makes reopen_window true below. The next test installs without one and
  // expects false.
  handle(event::ShowWindow{});

  const Reaction install = message("update");
  const auto job = std::get<job::InstallUpdate>(started_jobs(install.effects)[0]);
  EXPECT_EQ(job.update.version, "0.3.0");
  EXPECT_TRUE(job.reopen_window);
  EXPECT_TRUE(state.updating);
  EXPECT_EQ(state.notice, "Fetching version 0.3.0 ...");
  EXPECT_NE(page_scripts(install.effects)[0].find(R"("update":{"version":"0.3.0","busy":true,"problem":null})"),
            std::string::npos);
  EXPECT_TRUE(started_jobs(message("update").effects).empty()) << "one install at a time";
  // The tray menu's command meets the same guard as the page's message.
  EXPECT_TRUE(started_jobs(handle(event::MenuChosen{command::Update{}}).effects).empty());

  // A newer list seen meanwhile does not change what is being installed.
  AvailableUpdate later = newer;
  later.version = "0.4.0";
  handle(event::UpdateLooked{std::optional<AvailableUpdate>(later), false});
  EXPECT_EQ(state.update->version, "0.3.0");

  handle(event::UpdateInstalled{Outcome::success()});
  EXPECT_EQ(state.notice, "Putting the new version in place ...");
  // Still true after success, unlike after a failure, because the new version is yet to be put in
  // place.
  EXPECT_TRUE(state.updating);
}

TEST_F(DesktopOperationsTest, AFailedInstallThenASuccessfulLook) {
  handle(event::UpdateLooked{std::optional<AvailableUpdate>(newer), false});
  const Reaction install = message("update");
  EXPECT_FALSE(std::get<job::InstallUpdate>(started_jobs(install.effects)[0]).reopen_window);
  handle(event::ShowWindow{});
  const Reaction failed = handle(event::UpdateInstalled{fail("The fetched file has 3 bytes.\nIt was deleted.")});
  EXPECT_FALSE(state.updating);
  EXPECT_EQ(state.notice, "The fetched file has 3 bytes.");
  EXPECT_NE(page_scripts(failed.effects)[0].find(
                R"("update":{"version":"0.3.0","busy":false,"problem":"The fetched file has 3 bytes.\u000aIt was deleted."})"),
            std::string::npos);

  // A look that succeeds clears the old problem, even when it finds the same version again.
  const Reaction looked = handle(event::UpdateLooked{std::optional<AvailableUpdate>(newer), true});
  EXPECT_FALSE(state.update_problem);
  EXPECT_NE(page_scripts(looked.effects)[0].find(R"("update":{"version":"0.3.0","busy":false,"problem":null})"),
            std::string::npos);
  EXPECT_EQ(started_jobs(message("update").effects).size(), 1u) << "try again";
}

// A port, a user name before "@" and a query are all cut off. The colons inside "[::1]" belong to
// the address, so only ":8443" after the bracket goes. Without "://" there is no host, and the
// answer is empty.
TEST(AddressHost, HostNameOfTheUpdateList) {
  EXPECT_EQ(address_host("https://velmo.example/velmo/latest.txt"), "velmo.example");
  EXPECT_EQ(address_host("http://127.0.0.1:8080/latest.txt"), "127.0.0.1");
  EXPECT_EQ(address_host("https://user@host.example?x"), "host.example");
  EXPECT_EQ(address_host("https://[::1]:8443/x"), "[::1]");
  EXPECT_EQ(address_host("latest.txt"), "");
}

}  // namespace
}  // namespace velmo::desktop
