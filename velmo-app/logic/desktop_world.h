// What the desktop program's loop asks of the machine it runs on, besides its jobs: the
// environment, whether files exist or can be run, and where the running program lies. The
// loop reads only such small facts on its own thread; everything slower is a job. Tests give
// a world of their own; system_world() is the real one. Its functions are called from the
// loop's thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace velmo::desktop {

struct DesktopWorld {
  // A variable's value when it is set and not empty.
  std::function<std::optional<std::string>(const std::string& name)> variable;
  // True when the path names an existing file (a link is followed).
  std::function<bool(const std::filesystem::path& path)> is_file;
  // True when the path names a regular file this user may run.
  std::function<bool(const std::filesystem::path& path)> is_program_file;
  // The running program's own file, or the system's description of why it is not known.
  std::function<Result<std::filesystem::path>()> own_program;
  // True when the program runs as the superuser.
  std::function<bool()> superuser;
};

// The process environment, the file system and /proc/self/exe.
DesktopWorld system_world();

// VELMO_HOME, else HOME joined with ".vantro", as the console program finds it.
std::optional<std::filesystem::path> data_folder(const DesktopWorld& world);

// VELMO_UPDATE_ADDRESS when it is valid UTF-8, else the maker's update list.
std::string update_list_address(const DesktopWorld& world);

// The first file of that name in a folder of the world's PATH (split at ":", empty entries
// skipped) that is a program file.
std::optional<std::filesystem::path> find_on_path(const DesktopWorld& world, const std::string& name);

}  // namespace velmo::desktop
