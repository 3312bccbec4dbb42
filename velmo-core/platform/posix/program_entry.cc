#include "platform/program_entry.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/system_runner.h"

namespace velmo {

void prepare_standard_streams() {
  // Failed writes are ignored by the sink; the signal would end the program with neither of
  // its two exit codes. Children get the default back when they start.
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

// Read by the signal handler: the name is complete before the flag says it is there.
char removed_on_signal[4096];
volatile std::sig_atomic_t removal_named = 0;

void end_with_asking_children(int signal_number) {
  if (removal_named) (void)::unlink(removed_on_signal);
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

void remove_file_on_ending_signal(const std::filesystem::path& file) {
  removal_named = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::string text = file.string();
  if (text.size() >= sizeof removed_on_signal) return;
  std::memcpy(removed_on_signal, text.c_str(), text.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  removal_named = 1;
}

void keep_file_on_ending_signal() { removal_named = 0; }

}  // namespace velmo
