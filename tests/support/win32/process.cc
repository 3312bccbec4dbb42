// The process helpers of process.h on Windows: CreateProcessW with the command line quoted
// as the system runner quotes it, and an environment given in full.
#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/environment.h"
#include "platform/win32/child_process.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide_text.h"
#include "support/process.h"

namespace velmo::testing {
namespace {

using win32::Handle;

// Once the last write end is closed and the pipe is empty, ReadFile fails; that is the normal end
// here, not an error to report.
void read_all(HANDLE pipe, std::string& into) {
  char buffer[8192];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

// What a Windows program needs to start at all, whatever the test gives it.
const char* const kSystemVariables[] = {"SystemRoot", "SystemDrive", "windir", "TEMP", "TMP", "ComSpec", "PATHEXT"};

// Each entry ends in a null and one more null ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
// An empty map still needs two nulls, hence the extra one.
std::wstring environment_block(const EnvironmentMap& environment) {
  std::wstring block;
  for (const auto& [name, value] : environment) {
    block += win32::wide(name + "=" + value);
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Starts the program on the given (inheritable) standard handles; throws when it cannot.
Handle start(const std::string& program, const std::vector<std::string>& arguments, const EnvironmentMap& environment,
             HANDLE input, HANDLE output, HANDLE error) {
  std::wstring block = environment_block(environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  // CreateProcessW may write into the command line, so it is a mutable string of its own and not a
  // constant.
  std::wstring line = win32::command_line(program, arguments);
  const std::wstring application = win32::wide(program);
  PROCESS_INFORMATION started{};
  // TRUE passes on every inheritable handle of this process, not just the three standard ones, so
  // callers must clear the flag on whatever the child should not hold. The environment block is
  // UTF-16, which CREATE_UNICODE_ENVIRONMENT has to announce.
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), nullptr, &startup, &started)) {
    throw std::runtime_error("spawn " + program + ": " + win32::last_error_text());
  }
  // The thread handle is not needed; the process handle goes to the caller, who waits on it and
  // reads the exit code.
  CloseHandle(started.hThread);
  return Handle(started.hProcess);
}

// Waits without a limit. Windows has no death by signal, so there is no -1 case as on POSIX: a
// process ended by end_process reports 1, the code given there.
int exit_code_of(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

// Reading from NUL ends at once, so a program that reads its input does not wait for a terminal.
// The handle must be inheritable to serve as the child's standard input.
Handle null_device() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Standard output to a pipe that is read, or to the file when one is given.
ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                  const EnvironmentMap& environment, const std::filesystem::path* output_file) {
  // Makes both ends of each pipe inheritable; the read ends lose that again below, before the
  // child starts.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (output_file) {
    // Shared, so that the test reads it while the program writes.
    out_write = CreateFileW(output_file->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // In the file case out_read stays null, which later skips the reading of standard output and
    // leaves result.out empty.
    if (out_write == INVALID_HANDLE_VALUE) throw std::runtime_error("open " + win32::text_of(*output_file));
  } else if (!CreatePipe(&out_read, &out_write, &inheritable, 0)) {
    throw std::runtime_error("pipe");
  }
  if (!CreatePipe(&err_read, &err_write, &inheritable, 0)) throw std::runtime_error("pipe");
  Handle out_reader(out_read), out_child(out_write), err_reader(err_read), err_child(err_write);
  // Without this the child would hold read ends of its own output pipes, and they would stay open
  // even after this side closed its own.
  if (out_read) SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  Handle null_input = null_device();
  Handle process = start(program, arguments, environment, null_input.get(), out_child.get(), err_child.get());
  // This process must give up its copies of the write ends once the child has them, or read_all
  // would never see the end of the pipes.
  out_child.reset();
  err_child.reset();
  null_input.reset();

  ProcessResult result;
  // The two pipes are read at the same time, standard error on a thread and standard output here,
  // since a child blocked on one full pipe would never finish the other. Each side fills its own
  // string, so no lock is needed.
  std::thread err_thread([&] { read_all(err_reader.get(), result.err); });
  if (out_reader) read_all(out_reader.get(), result.out);
  // The join comes before the result is returned, because the thread still writes into result.err.
  err_thread.join();
  result.exit_code = exit_code_of(process.get());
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

// With the read end closed before the start, the child's writes fail with an error; no signal is
// involved, so its own exit code comes back. A failed pipe or start gives -2.
int run_into_closed_pipe(const std::string& program, const std::vector<std::string>& arguments,
                         const EnvironmentMap& environment) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return -2;
  CloseHandle(read_end);
  Handle output(write_end);
  Handle input = null_device();
  EnvironmentMap complete = velmo_environment({});
  // The caller's entries are laid over the base ones, so they win for the same name, while the
  // system variables a program needs to start remain.
  for (const auto& [name, value] : environment) complete[name] = value;
  try {
    Handle process = start(program, arguments, complete, input.get(), output.get(), output.get());
    output.reset();
    return exit_code_of(process.get());
  } catch (const std::runtime_error&) {
    return -2;
  }
}

EnvironmentMap velmo_environment(const std::filesystem::path& velmo_home,
                                 const std::filesystem::path& extra_path) {
  EnvironmentMap environment;
  for (const char* name : kSystemVariables) {
    // Variables that are not set here are left out, not passed on as empty.
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  // The process's own PATH as it is now (a test may have put a program first on it), which
  // the C runtime's copy of the environment does not follow.
  std::string path = environment_variable("PATH").value_or("C:\\windows\\system32;C:\\windows");
  // Windows separates folders with a semicolon: "C:\t" before "C:\windows" gives
  // "C:\t;C:\windows".
  if (!extra_path.empty()) path = win32::text_of(extra_path) + ";" + path;
  environment["PATH"] = path;
  if (!velmo_home.empty()) environment["VELMO_HOME"] = win32::text_of(velmo_home);
  return environment;
}

EnvironmentMap velmo_environment_with_path(const std::filesystem::path& velmo_home, const std::string& path) {
  EnvironmentMap environment = velmo_environment(velmo_home);
  // Only PATH is replaced; the system variables gathered by velmo_environment stay, so programs
  // still start with a narrow PATH.
  environment["PATH"] = path;
  // As on Linux: velmo asks the fake podman, never the API of a Podman on this machine.
  environment["CONTAINER_HOST"] = kNoPodmanApi;
  return environment;
}

// An ended process can still be opened while someone holds a handle to it, so opening alone does
// not settle it: a wait of 0 ms asks whether it has ended. An id that cannot be opened counts as
// gone.
bool process_is_gone(unsigned long id) {
  Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
  return !process || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

void end_process(unsigned long id) {
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)));
  if (process) TerminateProcess(process.get(), 1);
}

// Throws whatever the arguments, so a test that needs a script stops here with a clear message and
// no file is written.
void write_script(const std::filesystem::path& path, const std::string&) {
  throw std::runtime_error("a shell script does not run on Windows: " + win32::text_of(path));
}

}  // namespace velmo::testing
