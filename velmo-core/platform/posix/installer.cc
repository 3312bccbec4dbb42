#include "platform/installer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/posix/child_process.h"

extern char** environ;

namespace velmo {

namespace {

// The file curl stored has the caller's usual file mode; the installer needs to run.
Outcome add_run_bit(const std::filesystem::path& installer) {
  struct stat info {};
  if (::stat(installer.c_str(), &info) != 0) return fail(system_error_text(errno));
  if (::chmod(installer.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) return fail(system_error_text(errno));
  return Outcome::success();
}

int null_streams(posix_spawn_file_actions_t* actions) {
  int error = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions, 3);
  return error;
}

// A new session when asked, and the signal state of a fresh shell: the desktop program's
// toolkit may block or ignore signals that the installer relies on.
int session_and_signals(posix_spawnattr_t* attributes, const InstallerFlags& flags) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, signal_number);
  }
  short spawn_flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (flags.detached || flags.new_process_group) spawn_flags |= POSIX_SPAWN_SETSID;
  int error = posix_spawnattr_setsigmask(attributes, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(attributes, &defaults);
  if (error == 0) error = posix_spawnattr_setflags(attributes, spawn_flags);
  return error;
}

int spawn_installer(const std::filesystem::path& installer, bool tray, const InstallerFlags& flags, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  int error = null_streams(&actions);
  if (error == 0) error = session_and_signals(&attributes, flags);
  if (error == 0) {
    std::vector<std::string> texts{installer.string()};
    for (const std::string& argument : installer_arguments(tray)) texts.push_back(argument);
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    // The exact file, never a search of PATH.
    error = posix_spawn(pid, texts.front().c_str(), &actions, &attributes, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

std::vector<std::string> installer_arguments(bool tray) {
  std::vector<std::string> arguments = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"};
  if (tray) arguments.push_back("/TRAY=window");
  return arguments;
}

Outcome run_installer(const std::filesystem::path& installer, bool tray, const InstallerFlags& flags) {
  if (Outcome runnable = add_run_bit(installer); !runnable) return runnable;
  pid_t pid = 0;
  if (const int error = spawn_installer(installer, tray, flags, &pid); error != 0) {
    return fail(system_error_text(error));
  }
  // Nobody waits for the installer, so a thread of its own reaps it: no zombie is left while
  // this process lives (once it ends, the system reaps its orphans).
  try {
    std::thread([pid] { (void)posix::wait_for_child(static_cast<int>(pid)); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the installer is reaped with this process; it was started all the same.
  }
  return Outcome::success();
}

}  // namespace velmo
