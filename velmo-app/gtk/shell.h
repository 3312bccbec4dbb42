// The shell: carries out the handler's effects, in order, with GTK, GDBus and the system, and
// reports back only through events (TrayCreated, ProgramNotStarted, QuestionAnswered) that the
// loop hands to the handler right after the event being handled. It decides nothing. Main
// thread only.
#pragma once

#include <chrono>
#include <memory>

#include "gtk/event_loop.h"
#include "gtk/job_pool.h"
#include "gtk/question_box.h"
#include "gtk/tray.h"
#include "gtk/window_host.h"
#ifdef VELMO_APP_AUTOMATION
#include "gtk/page_fixtures.h"
#endif
#include "logic/effects.h"

namespace velmo::desktop {

class Shell {
 public:
  // controlled_by_automation: the windows are for the WebKit WebDriver (a test build started
  // with "--automation").
  Shell(EventLoop& loop, bool controlled_by_automation);

  void carry_out(const Effect& effect);

  // The loop is ending (a signal): an open question is answered No so that its nested loop
  // returns.
  void cancel_question() { questions_.cancel(); }

  // The end of the program: the tray icon goes at once, every job is asked to stop, and the
  // jobs get up to the limit to end. True when none runs any more.
  bool finish(std::chrono::milliseconds limit);

 private:
  EventLoop& loop_;
  JobPool jobs_;
#ifdef VELMO_APP_AUTOMATION
  // Made before the window and gone after it: it watches the window's views.
  std::unique_ptr<PageFixtures> fixtures_;
#endif
  WindowHost window_;
  QuestionBox questions_;
  std::unique_ptr<Tray> tray_;
};

}  // namespace velmo::desktop
