#include "platform/installer.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <optional>
#include <system_error>

#include "platform/win32/child_process.h"
#include "platform/win32/wide_text.h"

namespace velmo {

namespace {

HANDLE handle_of(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// The folder the Windows installer put the running velmo.exe into, told by the uninstaller
// it wrote beside it; a velmo.exe run from anywhere else leaves the installer its own choice.
std::optional<std::filesystem::path> installed_folder() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(buffer.substr(0, length)).parent_path();
  std::error_code unknown;
  if (!std::filesystem::is_regular_file(folder / kInstalledUninstaller, unknown)) return std::nullopt;
  return folder;
}

}  // namespace

// Windows has no package manager that owns a program's files the way dpkg does.
std::optional<std::filesystem::path> running_installed_program() { return std::nullopt; }

Result<InstallerFile> InstallerFile::open(const std::filesystem::path& path) {
  // Shared for reading only: while it is held, nobody can write the file or rename another
  // over its name, so the bytes checked are the bytes that start. A link is not followed.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(win32::last_error_text());
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return fail(win32::error_text(ERROR_TOO_MANY_OPEN_FILES));
  }
  InstallerFile file(path, descriptor);  // closes the handle on every way out
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return fail(win32::last_error_text());
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return fail(win32::error_text(ERROR_INVALID_FUNCTION));
  }
  return file;
}

InstallerFile::InstallerFile(InstallerFile&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

InstallerFile& InstallerFile::operator=(InstallerFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) _close(descriptor_);
    path_ = std::move(other.path_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

InstallerFile::~InstallerFile() {
  if (descriptor_ >= 0) _close(descriptor_);
}

Result<std::uint64_t> InstallerFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(descriptor_), &size)) return fail(win32::last_error_text());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::uint64_t> InstallerFile::read(const std::function<void(std::string_view)>& reader) const {
  char buffer[65536];
  std::uint64_t total = 0;
  while (true) {
    // Each read names its offset, like pread.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(total & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(total >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_of(descriptor_), buffer, sizeof buffer, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return total;
      return fail(win32::last_error_text());
    }
    if (got == 0) return total;
    reader(std::string_view(buffer, got));
    total += got;
  }
}

std::vector<std::string> installer_arguments(bool tray) {
  std::vector<std::string> arguments = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"};
  if (tray) arguments.push_back("/TRAY=window");
  return arguments;
}

Outcome run_installer(const InstallerFile& installer, bool tray, const InstallerFlags& flags) {
  Environment prefix;
  if (std::optional<std::filesystem::path> found = installed_folder()) {
    prefix.emplace_back(std::string(kInstallPrefixVariable), win32::text_of(*found));
  }
  win32::ChildSpec spec;
  // The file is still held open and shared for reading only: the path names these bytes.
  spec.executable = win32::text_of(installer.path());
  spec.exact_path = true;
  spec.arguments = installer_arguments(tray);
  spec.added_environment = &prefix;
  if (flags.detached) spec.creation_flags |= DETACHED_PROCESS;
  if (flags.new_process_group) spec.creation_flags |= CREATE_NEW_PROCESS_GROUP;
  if (flags.break_away_from_job) spec.creation_flags |= CREATE_BREAKAWAY_FROM_JOB;
  RunResult<win32::Child> child = win32::spawn_child(spec);
  if (!child.ok()) return fail(child.error().text());
  // Its handles close at once; nobody waits for it.
  return Outcome::success();
}

}  // namespace velmo
