// velmo-app: the desktop program. One copy per user lives in the tray; a second start asks
// the first to show its window and ends. The exit code is 0 in every case.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "gtk/event_loop.h"
#include "gtk/shell.h"
#include "gtk/single_instance.h"
#include "logic/desktop_world.h"
#include "logic/handler.h"
#include "platform/system_runner.h"
#ifdef VELMO_APP_AUTOMATION
#include "base/text.h"
#include "platform/environment.h"
#endif

namespace {

using namespace velmo::desktop;

// How long the jobs get to end once the program ends: their waits end at once, and the
// runner's own limits bound an outside program they run, but nobody waits that long.
constexpr std::chrono::milliseconds kJobsGrace{2000};

struct Ending {
  EventLoop* loop;
  Shell* shell;
};

gboolean on_signal(gpointer data) {
  auto* ending = static_cast<Ending*>(data);
  ending->loop->end();
  ending->shell->cancel_question();
  return G_SOURCE_CONTINUE;
}

// The update watcher's waits. A test build given VELMO_APP_UPDATE_START_MS waits that many
// milliseconds (at most a minute) in place of each of its two start-up waits, so that the
// desktop smoke test meets the first look within a second; the product always waits 5 s and
// 25 s.
UpdateWatchDelays update_watch_delays() {
  UpdateWatchDelays delays;
#ifdef VELMO_APP_AUTOMATION
  if (const std::optional<std::string> text = velmo::non_empty_environment_variable("VELMO_APP_UPDATE_START_MS")) {
    if (const std::optional<std::uint64_t> milliseconds = velmo::parse_unsigned(*text, 60000)) {
      delays.before_clearing = delays.before_first_look = std::chrono::milliseconds(*milliseconds);
    }
  }
#endif
  return delays;
}

// Ends the process without running destructors: a job that still runs may be using what they
// would take down. A job's question to the runtime (a listing, an inspect) ends with it; its
// other outside programs are left to finish what they change.
[[noreturn]] void end_process() {
  velmo::end_asking_children();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

// GTK on X asks the graphics driver at its start which visual suits GL, and so loads the
// whole driver (with the software renderer, about 28 MiB of LLVM) into a program that never
// draws with GL: the tray, its menus and questions, and a web view that draws without it.
// GTK's GL is switched off while it starts, unless the user set GDK_GL, and the variable is
// taken away again at once, so that the programs started from here do not inherit it.
bool init_gtk_without_gl(int& argc, char**& argv) {
  const bool set_here = g_getenv("GDK_GL") == nullptr && g_setenv("GDK_GL", "disable", FALSE);
  const bool started = gtk_init_check(&argc, &argv);
  if (set_here) g_unsetenv("GDK_GL");
  return started;
}

}  // namespace

int main(int argc, char** argv) {
  bool show_window = false;
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0) show_window = true;
#ifdef VELMO_APP_AUTOMATION
    // The WebKit WebDriver starts the program so: its window opens at the start, as with
    // --window, and its web context takes the driver's session.
    if (std::strcmp(argv[i], "--automation") == 0) automation = show_window = true;
#endif
  }

  InstanceClaim claim = claim_instance(instance_settings());
  if (!claim.first) {
    // One line, and only when the first copy could not be reached.
    const velmo::Outcome asked =
        claim.socket_path ? ask_first_copy_to_show(*claim.socket_path) : velmo::Outcome(velmo::fail(claim.problem));
    if (!asked.ok()) {
      std::fprintf(stderr, "velmo-app: another copy runs, but it could not be asked to show its window: %s\n",
                   asked.message().c_str());
    }
    return 0;
  }
  if (!claim.note.empty()) std::fprintf(stderr, "velmo-app: %s\n", claim.note.c_str());
  if (!claim.problem.empty()) {
    std::fprintf(stderr, "velmo-app: a second start cannot show this window: %s\n", claim.problem.c_str());
  }

  // The jobs' outside programs may end while a write to them is under way.
  std::signal(SIGPIPE, SIG_IGN);
  if (!init_gtk_without_gl(argc, argv)) {
    std::fputs("velmo-app: there is no display to show the tray icon on\n", stderr);
    return 0;
  }

  DesktopState state = initial_state(system_world());
  EventLoop loop;
  Shell shell(loop, automation);
  loop.set_handler([&](const HostEvent& event) {
    Reaction reaction = handle_event(state, event, std::chrono::steady_clock::now());
    for (const Effect& effect : reaction.effects) shell.carry_out(effect);
    return reaction.control;
  });

  Ending ending{&loop, &shell};
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_signal, &ending);

  std::unique_ptr<ShowWatcher> watcher;
  if (claim.listener.open()) {
    watcher = std::make_unique<ShowWatcher>(std::move(claim.listener), ::getuid(), loop.sender());
  }

  (void)loop.post(event::Init{show_window, update_watch_delays()});
  loop.run();
  (void)shell.finish(kJobsGrace);
  end_process();
}
