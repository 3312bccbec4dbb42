// Waits that last longer than a user expects are told, not sat out in silence: a bounded
// step still running after a few seconds is named once, and a download without news from the
// registry is said to wait and, after a long silence, ended. Times come from the context's
// steady clock and patience; everything runs on the calling thread, at the runner's looks at
// the child or between reads of the download's stream.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "context/context.h"
#include "platform/program_runner.h"

namespace velmo {

// stoppable(context) for a question (only_asks), writing "\"{command}\" has not answered for {n} s; still waiting (at
// most {limit} s)." once when the run lasts longer than patience.slow_step.
RunControl told_if_slow(const CoreContext& context, const std::string& command, std::chrono::seconds limit);

// The silence of one download, from its start or its last news on.
class DownloadSilence {
 public:
  // what: the download as the notice names it ("The download of {image}").
  DownloadSilence(const CoreContext& context, std::string what);

  // Counted from the next look on, so that news costs no look at the clock.
  void news() { news_ = true; }
  // After patience.download_quiet without news, writes "{what} has had no news from the
  // registry for {n} s; still waiting. Ctrl-C stops it." (once per download); false once
  // patience.download_given_up has passed without news.
  bool keep_waiting();
  bool given_up() const { return given_up_; }
  // "the registry stopped answering: no news for {time}."
  std::string given_up_message() const;

 private:
  const CoreContext& context_;
  std::string what_;
  std::chrono::steady_clock::time_point last_news_{};
  bool news_ = true;  // the start counts as news
  bool told_ = false;
  bool given_up_ = false;
};

// "{n} s", or "{n} minutes" from two minutes on in whole minutes.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace velmo
