// Runs a program as a child process for process-level tests: the environment is given in
// full (nothing inherited), both outputs are collected, the exit code returned.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmo::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when ended by a signal
};

using EnvironmentMap = std::map<std::string, std::string>;

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const EnvironmentMap& environment);

// The same, with standard output written into the file (made or emptied) as the program
// runs, so that the test may read it meanwhile; result.out stays empty.
ProcessResult run_process_writing(const std::string& program, const std::vector<std::string>& arguments,
                                  const EnvironmentMap& environment, const std::filesystem::path& output_file);

// The exit code of the program run with both outputs on a pipe whose reader is already
// gone (with SIGPIPE at its default, as a shell would leave it); -1 when a signal ended it,
// -2 when it could not be run.
int run_into_closed_pipe(const std::string& program, const std::vector<std::string>& arguments,
                         const EnvironmentMap& environment);

// An environment for running velmo: HOME and VELMO_HOME as given (unset when empty),
// PATH = extra_path (if any) followed by the system's PATH.
EnvironmentMap velmo_environment(const std::filesystem::path& velmo_home,
                                 const std::filesystem::path& extra_path = {});

// Where the environments below point Podman's API: a socket (on Windows a pipe) that does
// not exist.
#if defined(_WIN32)
inline const std::string kNoPodmanApi = "npipe:////./pipe/velmo-tests-nonexistent-podman";
#else
inline const std::string kNoPodmanApi = "unix:///nonexistent/velmo-tests/podman.sock";
#endif

// The same, with PATH naming exactly the given folders (joined with ":"), so that no
// program of this machine is found unless a test puts it there, and CONTAINER_HOST naming
// kNoPodmanApi, so that velmo asks the fake podman instead of a real Podman's API.
EnvironmentMap velmo_environment_with_path(const std::filesystem::path& velmo_home, const std::string& path);

// Whether the process with this id has ended (on POSIX: and been reaped).
bool process_is_gone(unsigned long id);
// Ends the process with this id at once; errors are ignored (it may have ended).
void end_process(unsigned long id);

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace velmo::testing
