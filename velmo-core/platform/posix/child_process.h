// Starting and waiting for child processes, shared by the runner, the address opener and the
// update installer of this build. A child gets exactly the three streams it is given (and
// its program descriptor when it has one): every other descriptor of this process is closed
// in it, whoever opened it. Safe from any thread.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/program_runner.h"

namespace velmo::posix {

// Where a child's standard stream comes from or goes to: a descriptor of this process, or
// one of these two.
constexpr int kNullDevice = -1;
constexpr int kInherited = -2;

struct ChildSpec {
  std::string executable;                 // searched on PATH unless it holds a "/"
  std::vector<std::string> arguments;     // after the program name
  const Environment* added_environment = nullptr;  // same names replaced; null: inherited as is
  int standard_input = kNullDevice;
  int standard_output = kNullDevice;
  int standard_error = kNullDevice;
  // A session of its own (setsid): away from the terminal and the caller's process group,
  // so that it outlives both.
  bool new_session = false;
  // When 3 or more: the child runs the file open on this descriptor, whatever its path names
  // by now, and executable gives only the program's name. The file stays open in the child
  // as descriptor 3, where a script's interpreter reads it (as /proc/self/fd/3).
  int program_descriptor = -1;
};

// The child's process id, ProgramNotFound when the executable does not exist, or Failed with
// the system's description.
RunResult<int> spawn_child(const ChildSpec& spec);

// Waits for the child to end. The exit code is absent when a signal ended it.
RunResult<std::optional<std::int32_t>> wait_for_child(int pid);

// Asks without waiting whether the child has ended.
struct ChildPoll {
  enum class State { Running, Ended, WaitFailed };
  State state = State::Running;
  std::optional<std::int32_t> exit_code;  // Ended: absent when a signal ended it
  std::string error;                      // WaitFailed: the system's description
};
ChildPoll poll_child(int pid);

// Waits until the child has ended or `most` has passed, without reaping it; false when this
// system cannot wait for a child that way (before Linux 5.3, other systems), and then it
// returns at once.
bool wait_until_ended(int pid, std::chrono::milliseconds most);

// Ends the child at once (SIGKILL) and reaps it. Errors are ignored: it may have ended.
void kill_and_reap(int pid);

// Asks the child to end (SIGTERM), so that a runtime command can let go of what it holds,
// gives it half a second, then ends it as kill_and_reap does.
void end_child(int pid);

// Starts the child and returns without waiting for it; a thread of its own reaps it when it
// ends, so that no zombie is left while this process lives. Failure: the system's description
// of why it could not be started, or not_found (when given) for a program that is not there
// ("No such file or directory" otherwise).
Outcome start_unwaited(const ChildSpec& spec, std::string_view not_found = {});

// Notes a child that end_asking_children (platform/system_runner.h) ends, for as long as
// the object lives. The slot is taken before the child is started (as "starting", which
// end_asking_children waits out for a moment) and given its pid once it runs, so that a
// signal between the two still finds it; nothing is noted when the table is full or the run
// does not only ask.
class AskingChild {
 public:
  explicit AskingChild(bool only_asks);
  ~AskingChild();
  AskingChild(const AskingChild&) = delete;
  AskingChild& operator=(const AskingChild&) = delete;

  void started(int pid);

 private:
  int slot_ = -1;
};

// Holds SIGTERM, SIGINT and SIGHUP back from the calling thread until release() or the end of
// the object (when hold is true): a handler on this thread would otherwise wait in vain for
// the slot this thread is about to fill. Another thread takes them meanwhile, or they come
// once they are let through. Children are started with no signal held.
class TerminationSignalsHeld {
 public:
  explicit TerminationSignalsHeld(bool hold);
  ~TerminationSignalsHeld() { release(); }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;
  void release();

 private:
  bool held_ = false;
  sigset_t before_{};
};

// The current environment with the added variables; a name already there is replaced.
std::vector<std::string> merged_environment(const Environment& added);

}  // namespace velmo::posix
