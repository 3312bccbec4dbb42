#include "platform/program_entry.h"

#include <signal.h>

#include <csignal>

#include "platform/system_runner.h"

namespace velmo {

void prepare_standard_streams() {
  // Failed writes are ignored by the sink; the signal would end the program with neither of
  // its two exit codes. Children get the default back when they start.
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

void end_with_asking_children(int signal_number) {
  end_asking_children();
  ::signal(signal_number, SIG_DFL);
  // Delivered once the handler returns, with its default action: the end it would have been.
  ::raise(signal_number);
}

}  // namespace

void end_asking_children_with_program() {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction ending {};
    ending.sa_handler = end_with_asking_children;
    sigemptyset(&ending.sa_mask);
    (void)::sigaction(signal_number, &ending, nullptr);
  }
}

}  // namespace velmo
