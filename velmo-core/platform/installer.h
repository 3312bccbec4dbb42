// Starting the update installer so that it outlives the program that started it, from the
// very bytes that were checked: the file is opened once, read and started through that one
// descriptor, so a file renamed over its path meanwhile is never the one that runs. The
// start returns as soon as the installer runs; nobody waits for it (it is reaped when it
// ends). Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velmo {

// How the installer's process is created. On Linux "detached" and "new process group" both
// mean a new session (setsid), away from the terminal and the caller's process group;
// "break away from the job" has no counterpart and is ignored.
struct InstallerFlags {
  bool detached = true;
  bool new_process_group = true;
  bool break_away_from_job = true;
};

// The installer learns from this variable where to install: on Linux the prefix of the
// running program (the folder above its "bin"); on Windows the folder of the running
// velmo.exe when the installer put it there (its kInstalledUninstaller beside it). Elsewhere
// the variable is left as it is and the installer chooses.
inline constexpr std::string_view kInstallPrefixVariable = "VELMO_INSTALL_PREFIX";

// Where the installer leaves why it failed (the file installer_report_path names beside the
// installer, in the download folder), so that the next update says it; an installer that
// succeeds removes it.
inline constexpr std::string_view kInstallReportVariable = "VELMO_INSTALL_REPORT";
inline std::filesystem::path installer_report_path(const std::filesystem::path& installer) {
  return installer.parent_path() / "installer-failed.txt";
}
// What the Windows installer (packaging/windows/) writes beside velmo.exe.
inline constexpr std::string_view kInstalledUninstaller = "uninstall.exe";

// An installer file held open for reading. Move-only; closed when it goes.
class InstallerFile {
 public:
  // Opens a regular file; a link, a folder or a pipe is refused. Failure: the system's
  // description.
  static Result<InstallerFile> open(const std::filesystem::path& path);

  InstallerFile(InstallerFile&& other) noexcept;
  InstallerFile& operator=(InstallerFile&& other) noexcept;
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  ~InstallerFile();

  // Where it was opened; the name may meanwhile stand for another file.
  const std::filesystem::path& path() const { return path_; }

  Result<std::uint64_t> size() const;
  // Hands every byte, from the first, to the reader in pieces; gives how many there were.
  Result<std::uint64_t> read(const std::function<void(std::string_view)>& reader) const;

  int descriptor() const { return descriptor_; }

 private:
  InstallerFile(std::filesystem::path path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}

  std::filesystem::path path_;
  int descriptor_ = -1;
};

// The running program's file when it lies in a "bin" folder, as an installed program does;
// nothing for a program run from a build folder.
std::optional<std::filesystem::path> running_installed_program();

// "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", then "/TRAY=window" when tray is true.
std::vector<std::string> installer_arguments(bool tray);

// Gives the file its run bit and starts it with installer_arguments(tray), every standard
// stream on the null device, no other descriptor of this process and the install prefix in
// kInstallPrefixVariable. Failure: the system's description of why it could not be started.
Outcome run_installer(const InstallerFile& installer, bool tray, const InstallerFlags& flags);

}  // namespace velmo
