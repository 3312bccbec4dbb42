/*
 * Starts programs with posix_spawn on prepared descriptors, waits for them and returns the exit
 * code. run() does the work for both collecting entry points, which differ only in where
 * descriptor 1 leads; the closed-pipe variant spawns by itself, since it needs a signal attribute
 * and reads nothing. The child sees just the environment map it is handed, so PATH from the test's
 * own process reaches it only when velmo_environment copied it in. The other helpers probe or kill
 * a process by id and write scripts for tests to run.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace velmo::testing {
namespace {

// The argument and environment lists of posix_spawn, with the texts they point into.
class SpawnTexts {
 public:
  // Pointers are taken only after words_ and entries_ are complete, because a later push_back
  // could move the strings and leave argv_ or envp_ dangling. The program becomes argv[0]: "sh"
  // with {"-c", "x"} gives "sh", "-c", "x", nullptr.
  SpawnTexts(const std::string& program, const std::vector<std::string>& arguments, const EnvironmentMap& environment)
      : words_{program} {
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (const auto& [name, value] : environment) entries_.push_back(name + "=" + value);
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    for (std::string& entry : entries_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }

 private:
  // The object must outlive the spawn call and must not be copied: a copy's pointers would still
  // lead into the original's strings.
  std::vector<std::string> words_, entries_;
  std::vector<char*> argv_, envp_;
};

// Standard output to a pipe that is read, or to the file when one is given.
ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                  const EnvironmentMap& environment, const std::filesystem::path* output_file) {
  int out_pipe[2], err_pipe[2];
  // dup2 clears close-on-exec on the copies at 1 and 2, so the child keeps those while the pipes'
  // own descriptors vanish at exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output_file) {
    posix_spawn_file_actions_addopen(&actions, 1, output_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With no writer left, the first read of this pipe gives 0 and result.out stays empty; -1
    // prevents a second close after the spawn.
    close(out_pipe[1]);
    out_pipe[1] = -1;
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  SpawnTexts texts(program, arguments, environment);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, texts.argv(), texts.envp());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before reading starts: a pipe reports its end only once every
  // writer has closed, so the loop below would otherwise wait forever.
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) throw std::runtime_error("spawn " + program);

  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Both pipes are drained together. Reading one to its end first could leave the child blocked on
  // the other once that is full.
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up too, so bytes left in the pipe are taken before read
      // gives 0. poll skips negative descriptors.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  // Reaped only after draining, since a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const EnvironmentMap& environment) {
  return run(program, arguments, environment, nullptr);
}

ProcessResult run_process_writing(const std::string& program, const std::vector<std::string>& arguments,
                                  const EnvironmentMap& environment, const std::filesystem::path& output_file) {
  return run(program, arguments, environment, &output_file);
}

// The read end is closed before the spawn, so the child cannot inherit it and its first write
// already finds no reader.
int run_into_closed_pipe(const std::string& program, const std::vector<std::string>& arguments,
                         const EnvironmentMap& environment) {
  int fds[2];
  if (pipe(fds) != 0) return -2;
  close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is reset explicitly in case the test
  // process ignores it; the set counts only with POSIX_SPAWN_SETSIGDEF.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  SpawnTexts texts(program, arguments, environment);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, texts.argv(), texts.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (spawned != 0) return -2;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

EnvironmentMap velmo_environment(const std::filesystem::path& velmo_home,
                                 const std::filesystem::path& extra_path) {
  EnvironmentMap environment;
  const char* system_path = std::getenv("PATH");
  std::string path = system_path ? system_path : "/usr/bin:/bin";
  // The extra folder comes first and wins the lookup: "/t/bin" before "/usr/bin" gives
  // "/t/bin:/usr/bin".
  if (!extra_path.empty()) path = extra_path.string() + ":" + path;
  environment["PATH"] = path;
  if (!velmo_home.empty()) environment["VELMO_HOME"] = velmo_home.string();
  return environment;
}

EnvironmentMap velmo_environment_with_path(const std::filesystem::path& velmo_home, const std::string& path) {
  EnvironmentMap environment = velmo_environment(velmo_home);
  environment["PATH"] = path;
  // podman (a fake one here) talks to the API that CONTAINER_HOST names, and so does velmo:
  // a socket nothing listens on keeps velmo from the API of a real Podman on this machine.
  environment["CONTAINER_HOST"] = kNoPodmanApi;
  return environment;
}

// Signal 0 only checks the id. A refusal for lack of permission means the process exists, and so
// does a zombie, hence the test for ESRCH.
bool process_is_gone(unsigned long id) { return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH; }

void end_process(unsigned long id) { ::kill(static_cast<pid_t>(id), SIGKILL); }

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  {
    // The inner block closes the stream before the script can be run: the text is flushed, and
    // Linux refuses to execute a file still open for writing.
    std::ofstream out(path, std::ios::trunc);
    out << "#!/bin/sh\n" << body;
  }
  chmod(path.c_str(), 0755);
}

}  // namespace velmo::testing
