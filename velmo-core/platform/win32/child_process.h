// Starting child processes on Windows, shared by the runner, the address opener and the
// update installer. A child inherits exactly its three standard handles and nothing else of
// this process (the handle list of its start-up attributes), whoever opened what. Its command
// line is quoted so that the usual parsing (CommandLineToArgvW, the C runtime's) gives back
// each argument unchanged. Safe from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_runner.h"
#include "platform/win32/handle.h"

namespace velmo::win32 {

// Where a child's standard stream comes from or goes to.
struct ChildStream {
  enum class Kind { NullDevice, Inherited, Given };
  Kind kind = Kind::NullDevice;
  HANDLE handle = nullptr;  // Given: a handle of this process (need not be inheritable)

  static ChildStream null_device() { return {}; }
  static ChildStream inherited() { return {Kind::Inherited, nullptr}; }
  static ChildStream given(HANDLE handle) { return {Kind::Given, handle}; }
};

struct ChildSpec {
  std::string executable;               // found the way CreateProcessW finds a program
  bool exact_path = false;              // executable is the file itself: no search, no ".exe"
  std::vector<std::string> arguments;   // after the program name
  const Environment* added_environment = nullptr;  // same names (any case) replaced
  ChildStream standard_input, standard_output, standard_error;
  DWORD creation_flags = 0;             // CREATE_NO_WINDOW, DETACHED_PROCESS, ...
  HANDLE job = nullptr;                 // joined before the child runs its first instruction
};

struct Child {
  Handle process;
  DWORD id = 0;
  bool in_job = false;  // false when the job was refused (the system allows no nesting)
};

// The child, ProgramNotFound when the executable does not exist, or Failed with the
// system's description.
RunResult<Child> spawn_child(const ChildSpec& spec);

// Waits for the child to end and gives its exit code (always present on Windows).
RunResult<std::optional<std::int32_t>> wait_for_child(HANDLE process);

// One argument as the command line carries it: as it is when it holds no space, tab, line
// feed, vertical tab or double quote and is not empty; else in double quotes, with the
// backslashes before a double quote (or before the closing quote) doubled and each double
// quote escaped by a backslash.
std::wstring quote_argument(std::wstring_view argument);

// The program name (in quotes when it holds a space or tab: the name is read up to the next
// quote, without escapes), then each argument quoted, joined with single spaces.
std::wstring command_line(std::string_view executable, const std::vector<std::string>& arguments);

// The current environment block with the added variables; a name already there, compared
// without regard to case, is replaced. Ends with two zero characters.
std::wstring environment_block(const Environment& added);

}  // namespace velmo::win32
