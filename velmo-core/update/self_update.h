// Looking for a newer Velmo in the update list, fetching its installer into the folder
// "update" of the data folder, proving it is the file the list names (size, then SHA-256)
// and starting it. Nothing here stops an app. Called from the thread that runs the command
// or job; blocks while curl runs (the installer fetch up to 900 seconds).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "context/context.h"
#include "platform/installer.h"

namespace velmo {

// A newer version the list names, with what the installer fetch needs.
struct AvailableUpdate {
  std::string version;
  std::uint64_t size = 0;
  std::string sha256;
  std::string file_name;
  std::string download_address;  // the list's origin, "/downloads/", the file name
};

// Fetches and reads the list at list_address. Nothing when the list names no version for
// this platform, or one that is not newer than current_version.
Result<std::optional<AvailableUpdate>> look_for_update(const CoreContext& context, const std::string& list_address,
                                                       std::string_view current_version);

std::filesystem::path download_folder(const std::filesystem::path& data_folder);

// Empties the download folder, fetches the installer into it with curl (no more bytes than
// the list names) and checks its size and SHA-256. Gives the stored file, held open: what
// was checked is what starts. On every failure after the folder was made, the file is closed
// and the folder deleted with everything in it before the message is returned; a message
// that says the file was deleted is given only when the folder is gone, otherwise it names
// the folder the file is still in.
Result<InstallerFile> fetch_installer(const CoreContext& context, const AvailableUpdate& update);

using InstallerStarter =
    std::function<Outcome(const InstallerFile& installer, bool tray, const InstallerFlags& flags)>;

// Starts the checked installer detached, in a new process group, away from the job; when
// that fails once more without leaving the job. Failure: "The installer could not be
// started: {error}".
Outcome start_installer(const InstallerFile& installer, bool tray, const InstallerStarter& starter);

// The package of the system's package manager that holds the program file (dpkg-query -S,
// run through the context's runner, answers "{package}: {path}"); nothing without dpkg or
// for a file that no package holds.
std::optional<std::string> owning_package(const CoreContext& context, const std::filesystem::path& program);

// Failure when a package holds the program: the package manager updates it, and the message
// names its command. Success for no program, or one that no package holds.
Outcome refuse_packaged_program(const CoreContext& context, const std::optional<std::filesystem::path>& program);

// What the last installer left in the download folder when it failed (then removed, so it
// is said once); nothing after a success or without a report.
std::optional<std::string> take_installer_failure(const std::filesystem::path& data_folder);

struct UpdateRequest {
  bool look_only = false;      // `update look`: report, fetch nothing
  std::string list_address;    // update_list_address() for the commands
  std::string current_version;
  InstallerStarter starter;    // run_installer for the commands
  // The running program (running_installed_program()): `update` installs nothing over the
  // files of a package.
  std::optional<std::filesystem::path> program;
};

// The whole `update` / `update look`, writing its lines through the context.
Outcome update_velmo(const CoreContext& context, const UpdateRequest& request);

}  // namespace velmo
