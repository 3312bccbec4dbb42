/*
 * Each effect's type picks, at compile time, one call on the job pool, the window, the tray, the
 * question box or the system. What the handler must learn from it is queued with post_next, as
 * carry_out returns nothing. The constructor hands the loop's sender to the pool and the window;
 * once finish has run, menu and tooltip effects find no tray and do nothing.
 */
#include "gtk/shell.h"

#include <cstdio>
#include <optional>
#include <type_traits>
#include <utility>

#include "gtk/program_start.h"
#ifdef VELMO_APP_AUTOMATION
#include "gtk/automation.h"
#include "gtk/page_message_fifo.h"
#endif
#include "logic/desktop_operations.h"
#include "platform/opener.h"

namespace velmo::desktop {

Shell::Shell(EventLoop& loop, bool controlled_by_automation)
    : loop_(loop), jobs_(loop.sender()), window_(loop.sender(), controlled_by_automation) {
#ifdef VELMO_APP_AUTOMATION
  read_page_messages_from_fifo(loop.sender());
  fixtures_ = PageFixtures::from_environment(
      {[this](const std::string& script) { window_.run_script(script); }, [this] { window_.load_page_again(); }});
  // Null when no fixtures folder is set; RunScript effects then reach the page as usual.
  window_.use_fixtures(fixtures_.get());
  if (controlled_by_automation) {
    window_.on_context_made([this](WebKitWebContext* context) {
      allow_automation(context, [this] {
        // The driver asks for a view of its own: the window is opened as if the user asked.
        if (!window_.view()) (void)loop_.handle_now(event::ShowWindow{});
        // Asked for again, since handling the event is what may have made the view.
        return window_.view();
      });
    });
  }
#endif
}

void Shell::carry_out(const Effect& effect) {
  std::visit(
      [this](const auto& step) {
        using T = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<T, effect::StartJob>) {
          // A value here means the job did not start; it goes back to the handler as an event that
          // carries the job.
          if (std::optional<event::JobNotStarted> not_started = jobs_.start(step.id, step.job)) {
            loop_.post_next(std::move(*not_started));
          }
        } else if constexpr (std::is_same_v<T, effect::RunScript>) {
#ifdef VELMO_APP_AUTOMATION
          // The page's tests feed the page themselves.
          if (fixtures_) return;
#endif
          window_.run_script(step.script);
        } else if constexpr (std::is_same_v<T, effect::CreateTray>) {
          Result<std::unique_ptr<Tray>> tray = make_tray(step, loop_.sender());
          if (tray.ok()) {
            tray_ = std::move(tray.value());
            loop_.post_next(event::TrayCreated{Outcome::success()});
          } else {
            loop_.post_next(event::TrayCreated{tray.failure()});
          }
        } else if constexpr (std::is_same_v<T, effect::ReplaceMenu>) {
          // Before a tray is made, or when making it failed, the menu is dropped and not kept for
          // later.
          if (tray_) tray_->replace_menu(step.menu);
        } else if constexpr (std::is_same_v<T, effect::UpdateMenu>) {
          if (tray_) tray_->update_menu(step.menu);
        } else if constexpr (std::is_same_v<T, effect::SetTooltip>) {
          if (tray_) tray_->set_tooltip(step.text);
        } else if constexpr (std::is_same_v<T, effect::OpenWindow>) {
          window_.open(step.window_id, step.make);
        } else if constexpr (std::is_same_v<T, effect::CloseWindow>) {
          window_.close(step.window_id);
        } else if constexpr (std::is_same_v<T, effect::AskQuestion>) {
          // This blocks in the dialog's nested loop, so the effects after this one wait for the
          // answer; a cancelled question counts as No.
          const bool yes = questions_.ask(step.text, step.caption);
          loop_.post_next(event::QuestionAnswered{step.question, yes});
        } else if constexpr (std::is_same_v<T, effect::StartProgram>) {
          if (Outcome started = start_detached(step.program, step.arguments, step.path); !started.ok()) {
            loop_.post_next(
                event::ProgramNotStarted{step.failure_prefix, started.message(), step.program, started.kind()});
          }
        } else if constexpr (std::is_same_v<T, effect::OpenAddress>) {
          // Without a prefix for the message, a failed opening is passed over in silence.
          if (Outcome opened = open_address(step.address); !opened.ok() && step.failure_prefix) {
            loop_.post_next(event::ProgramNotStarted{*step.failure_prefix, opened.message(), kAddressOpener,
                                                     opened.kind()});
          }
        }
      },
      effect);
}

bool Shell::finish(std::chrono::milliseconds limit) {
  tray_.reset();
  // Asked before the wait, because a job in a long pause of its own could otherwise use up the
  // limit.
  jobs_.request_stop();
  return jobs_.wait_until_idle(limit);
}

}  // namespace velmo::desktop
