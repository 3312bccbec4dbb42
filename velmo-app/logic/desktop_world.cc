/*
 * Answers the loop's questions about the machine, with the real system behind them in
 * system_world(). The lookups at the end ask only the world they are given, so a test's fake
 * passes through the same code. File checks use error codes, so a path that cannot be examined
 * counts as absent instead of throwing.
 */
#include "logic/desktop_world.h"

#include <system_error>

#include "base/text.h"
#include "commands/data_folder.h"
#include "platform/environment.h"
#include "platform/user.h"
#include "site.h"

namespace velmo::desktop {

namespace {

bool exists_as_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Any of the three run bits: the program's own start reports a refusal in its words.
bool runnable_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || status.type() != std::filesystem::file_type::regular) return false;
  using std::filesystem::perms;
  // Mode 0644 gives false; 0700 gives true even when another user owns the file.
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

Result<std::filesystem::path> running_program() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

}  // namespace

DesktopWorld system_world() {
  // The order must match DesktopWorld's members: the two file checks have the same signature, so
  // swapping them would still compile.
  return DesktopWorld{non_empty_environment_variable, exists_as_file, runnable_file, running_program,
                      running_as_superuser};
}

std::optional<std::filesystem::path> data_folder(const DesktopWorld& world) {
  return find_data_folder(world.variable);
}

std::string update_list_address(const DesktopWorld& world) {
  const std::optional<std::string> address = world.variable("VELMO_UPDATE_ADDRESS");
  if (address && is_valid_utf8(*address)) return *address;
  return site::kUpdateList;
}

std::optional<std::filesystem::path> find_on_path(const DesktopWorld& world, const std::string& name) {
  const std::optional<std::string> path = world.variable("PATH");
  if (!path) return std::nullopt;
  for (const std::string& folder : split(*path, ':')) {
    // Shells read an empty entry as the current folder; here "/bin::/usr/bin" tries just two
    // folders.
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (world.is_program_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace velmo::desktop
