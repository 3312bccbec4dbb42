#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/system_runner.h"

extern char** environ;

namespace velmo::posix {
namespace {

using namespace std::chrono_literals;

// Time between two looks at a child, both in the wait that can be stopped and in the grace period
// of end_child.
constexpr auto kLookEvery = 25ms;
constexpr auto kEndingGrace = 500ms;

// Holds the actions for one spawn and frees them on each way out of spawn_child. Copying is off
// because two copies would destroy the same inner storage twice.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Returns an error number, or 0 when the action was recorded or none is needed. An inherited
// stream needs none, since descriptors 0 to 2 lie below the range that add_streams closes.
int add_stream(posix_spawn_file_actions_t* actions, int source, int target) {
  if (source == kInherited) return 0;
  if (source == kNullDevice) {
    return posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                            target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  return posix_spawn_file_actions_adddup2(actions, source, target);
}

constexpr int kProgramTarget = 3;  // where program_descriptor lands in the child

// The child carries the actions out in the order they are added here. The streams come before the
// program, because a stream's source may itself be descriptor 3, which the program's copy then
// overwrites. The closing comes last, since it would take away sources not yet copied. With a
// program on descriptor 7, 7 is copied to 3 and everything from 4 up is closed, 7 included;
// without one, closing starts at 3.
int add_streams(posix_spawn_file_actions_t* actions, const ChildSpec& spec) {
  int error = add_stream(actions, spec.standard_input, 0);
  if (error == 0) error = add_stream(actions, spec.standard_output, 1);
  if (error == 0) error = add_stream(actions, spec.standard_error, 2);
  int first_closed = kProgramTarget;
  if (error == 0 && spec.program_descriptor >= 0) {
    error = posix_spawn_file_actions_adddup2(actions, spec.program_descriptor, kProgramTarget);
    first_closed = kProgramTarget + 1;
  }
  // Descriptors that other code of this process opened without close-on-exec (a toolkit, a
  // library, a test harness) must not reach the child either.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions, first_closed);
  return error;
}

// The desktop program's toolkit may block or ignore signals; a child starts with none
// blocked and the usual ones at their defaults, as from a shell.
int set_signals_and_session(posix_spawnattr_t* attributes, bool new_session) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM,
                            SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, signal_number);
  }
  int error = posix_spawnattr_setsigmask(attributes, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(attributes, &defaults);
  // Without these flags posix_spawn ignores the mask and the set of defaults stored above.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  if (error == 0) error = posix_spawnattr_setflags(attributes, flags);
  return error;
}

// The pointers lead into texts, which must outlive them and stay unchanged until the spawn. The
// null at the end marks where the list stops.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A child that calls exit(3) gives 3; one ended by SIGKILL has no exit code and gives nullopt.
std::optional<std::int32_t> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> merged_environment(const Environment& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : added) {
    const std::string prefix = name + "=";
    bool replaced = false;
    // The prefix takes in the "=", so adding PATH replaces "PATH=/bin" and leaves "PATHS=x" alone.
    // The loop goes on after a match, so that a name the environment holds twice is replaced in
    // both places.
    for (std::string& entry : entries) {
      if (entry.compare(0, prefix.size(), prefix) == 0) {
        entry = prefix + value;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(prefix + value);
  }
  return entries;
}

RunResult<int> spawn_child(const ChildSpec& spec) {
  // Below 3 it would be one of the child's streams, replaced before it is passed on.
  if (spec.program_descriptor >= 0 && spec.program_descriptor < kProgramTarget) {
    return RunError::failed(system_error_text(EBADF));
  }
  FileActions actions;
  SpawnAttributes attributes;
  int error = add_streams(actions.get(), spec);
  if (error == 0) error = set_signals_and_session(attributes.get(), spec.new_session);
  if (error != 0) return RunError::failed(system_error_text(error));

  // The first argument is the executable as the caller gave it, also when the file that runs is
  // the one behind program_descriptor.
  std::vector<std::string> argument_texts{spec.executable};
  argument_texts.insert(argument_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv = pointers_to(argument_texts);
  // Declared outside the branch because envp points into environment_texts, and both must last
  // until the spawn call.
  std::vector<std::string> environment_texts;
  std::vector<char*> envp;
  if (spec.added_environment != nullptr) {
    environment_texts = merged_environment(*spec.added_environment);
    envp = pointers_to(environment_texts);
  }

  char** const environment = spec.added_environment != nullptr ? envp.data() : environ;
  pid_t pid = 0;
  if (spec.program_descriptor >= 0) {
    // Never a search of PATH: the file behind the descriptor, named in the child.
    const std::string program = "/proc/self/fd/" + std::to_string(kProgramTarget);
    error = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environment);
    if (error != 0) return RunError::failed(system_error_text(error));
    return static_cast<int>(pid);
  }
  error = posix_spawnp(&pid, spec.executable.c_str(), actions.get(), attributes.get(), argv.data(), environment);
  // The spawn calls return the error number instead of setting errno. ENOENT is set apart here
  // alone; for a program given by descriptor it stays a plain failure.
  if (error == ENOENT) return RunError::program_not_found();
  if (error != 0) return RunError::failed(system_error_text(error));
  return static_cast<int>(pid);
}

RunResult<std::optional<std::int32_t>> wait_for_child(int pid) {
  int status = 0;
  // A signal handled by this process can interrupt the wait, which says nothing about the child,
  // so the wait starts again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return RunError::failed(system_error_text(errno));
  }
  return exit_code_of(status);
}

// Ended also means reaped, so the caller must not ask about this pid again. A 0 from waitpid and
// an interrupted call both leave the state at Running.
ChildPoll poll_child(int pid) {
  int status = 0;
  const pid_t ended = ::waitpid(pid, &status, WNOHANG);
  ChildPoll poll;
  if (ended > 0) {
    poll.state = ChildPoll::State::Ended;
    poll.exit_code = exit_code_of(status);
  } else if (ended < 0 && errno != EINTR) {
    poll.state = ChildPoll::State::WaitFailed;
    poll.error = system_error_text(errno);
  }
  return poll;
}

bool wait_until_ended(int pid, std::chrono::milliseconds most) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  // A process descriptor becomes readable when the child ends, zombie or not.
  const long descriptor = ::syscall(SYS_pidfd_open, pid, 0);
  if (descriptor < 0) return false;
  pollfd ended{static_cast<int>(descriptor), POLLIN, 0};
  // Fixed once, so that interrupted polls do not stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (true) {
    // Rounded up: with 0.4 ms left the poll gets 1 ms, where rounding down would give 0 and end
    // the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&ended, 1, static_cast<int>(left.count())) >= 0 || errno != EINTR) break;
  }
  ::close(static_cast<int>(descriptor));
  // The child may have ended or the time may have run out; poll_child tells which.
  return true;
#else
  (void)pid;
  (void)most;
  return false;
#endif
}

namespace {

// Lock-free, so that a signal handler may read it: a slot holds a child's pid, kStarting
// while its child is being started, or 0.
constexpr int kAskingSlots = 64;
constexpr int kStarting = -1;
std::atomic<int> asking_children[kAskingSlots];

}  // namespace

AskingChild::AskingChild(bool only_asks) {
  if (!only_asks) return;
  for (int slot = 0; slot < kAskingSlots; ++slot) {
    int empty = 0;
    if (asking_children[slot].compare_exchange_strong(empty, kStarting)) {
      slot_ = slot;
      return;
    }
  }
}

void AskingChild::started(int pid) {
  if (slot_ >= 0) asking_children[slot_].store(pid);
}

// The child has been reaped by now; its pid is not reused in the moment before the slot is
// emptied.
AskingChild::~AskingChild() {
  if (slot_ >= 0) asking_children[slot_].store(0);
}

TerminationSignalsHeld::TerminationSignalsHeld(bool hold) {
  if (!hold) return;
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  held_ = ::pthread_sigmask(SIG_BLOCK, &ending, &before_) == 0;
}

void TerminationSignalsHeld::release() {
  if (!held_) return;
  held_ = false;
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void kill_and_reap(int pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  // SIGKILL cannot be caught or ignored, so this wait needs no time limit of its own. An error
  // other than EINTR, such as ECHILD for a child already reaped, leaves the loop.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void end_child(int pid) {
  ::kill(pid, SIGTERM);
  // 500 ms in steps of 25 ms gives 20 looks, the first right after SIGTERM. poll_child reaps the
  // child it finds ended; a failed wait also returns here, without a SIGKILL.
  for (auto waited = 0ms; waited < kEndingGrace; waited += kLookEvery) {
    if (poll_child(pid).state != ChildPoll::State::Running) return;
    std::this_thread::sleep_for(kLookEvery);
  }
  kill_and_reap(pid);
}

Outcome start_unwaited(const ChildSpec& spec, std::string_view not_found) {
  RunResult<int> child = spawn_child(spec);
  if (!child.ok()) {
    // Such a program's callers show the system's words, not the runner's.
    if (child.error().kind == RunError::Kind::ProgramNotFound) {
      return fail(not_found.empty() ? system_error_text(ENOENT) : std::string(not_found), FailureKind::ProgramNotFound);
    }
    return fail(child.error().text());
  }
  const int pid = child.value();
  try {
    std::thread([pid] { (void)wait_for_child(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is reaped with this process; it was started all the same.
  }
  return Outcome::success();
}

}  // namespace velmo::posix

namespace velmo {

void end_asking_children() {
  static_assert(std::atomic<int>::is_always_lock_free);
  for (std::atomic<int>& slot : posix::asking_children) {
    int pid = slot.load();
    // A child being started on another thread gets its pid within a moment; nanosleep may be
    // called from a signal handler.
    for (int looks = 0; pid == posix::kStarting && looks < 200; ++looks) {
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
      pid = slot.load();
    }
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

}  // namespace velmo
