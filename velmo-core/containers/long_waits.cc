/*
 * Turns elapsed time into at most one notice per wait, using callbacks that the waiting code calls
 * again and again. told_if_slow packs such a callback into a RunControl and never ends the run
 * through it, while DownloadSilence also answers false once the silence has lasted too long. Both
 * measure only when they are looked at, so a notice can come later than its threshold but not
 * earlier.
 */
#include "containers/long_waits.h"

#include <optional>
#include <utility>

namespace velmo {

std::string duration_text(std::chrono::milliseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  // Parts of a second are dropped, and minutes are used only where nothing is lost: 120 s gives "2
  // minutes", 150 s stays "150 s".
  if (seconds >= 120 && seconds % 60 == 0) return std::to_string(seconds / 60) + " minutes";
  return std::to_string(seconds) + " s";
}

RunControl told_if_slow(const CoreContext& context, const std::string& command, std::chrono::seconds limit) {
  RunControl control = stoppable(context);
  control.only_asks = true;
  // Shared by the copies the control makes of it; the first look starts the count.
  struct Watch {
    std::optional<std::chrono::steady_clock::time_point> began;
    bool told = false;
  };
  auto watch = std::make_shared<Watch>();
  const std::string notice = "\"" + command + "\" has not answered for " + duration_text(context.patience.slow_step) +
                             "; still waiting (at most " + std::to_string(limit.count()) + " s).";
  // The context is captured by reference and must outlive every copy of this control; the notice
  // is captured as a finished text.
  control.keep_waiting = [&context, watch, notice] {
    const auto now = context.steady_now();
    if (!watch->began) watch->began = now;
    if (!watch->told && now - *watch->began >= context.patience.slow_step) {
      watch->told = true;
      write_line(context, notice);
    }
    return true;
  };
  return control;
}

DownloadSilence::DownloadSilence(const CoreContext& context, std::string what)
    : context_(context), what_(std::move(what)) {}

bool DownloadSilence::keep_waiting() {
  const auto now = context_.steady_now();
  // news_ starts as true, so the first look sets last_news_ before anything is measured from its
  // default value.
  if (news_) {
    news_ = false;
    last_news_ = now;
  }
  const auto quiet = now - last_news_;
  if (quiet >= context_.patience.download_given_up) {
    given_up_ = true;
    return false;
  }
  if (!told_ && quiet >= context_.patience.download_quiet) {
    told_ = true;
    write_line(context_, what_ + " has had no news from the registry for " +
                             duration_text(context_.patience.download_quiet) + "; still waiting. Ctrl-C stops it.");
  }
  return true;
}

std::string DownloadSilence::given_up_message() const {
  return "the registry stopped answering: no news for " + duration_text(context_.patience.download_given_up) + ".";
}

}  // namespace velmo
