/*
 * Gives a test a folder of its own and reads, writes and identifies files. The constructor either
 * makes a new folder or throws, so the destructor only runs for a folder this object created and
 * may remove it whole. Text goes through binary streams both ways, so line ends stay as they were
 * on Windows too.
 */
#include "support/temp_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/paths.h"

namespace velmo::testing {

TempFolder::TempFolder() {
  // A name nobody has: create_directory says false for a folder that is already there.
  static thread_local std::mt19937_64 numbers{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("velmo-test-" + std::to_string(numbers()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      // This replaces the mode, leaving other users no access on POSIX.
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempFolder::~TempFolder() {
  // Every file system call here takes an error code, since an exception leaving a destructor would
  // end the test program.
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a folder only on the next increment, so its permissions are widened in
    // time. Links are passed over because the change would reach the folder they point to.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(const std::string& relative, std::string_view text) const {
  const std::filesystem::path file = path_ / path_from_text(relative);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // The stream closes on return, so the caller can read the file at once.
  return file;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string file_identity(const std::filesystem::path& path) {
#if defined(_WIN32)
  // Access 0 asks for attributes only, and the full sharing flags let others keep the file open.
  // Folders can be opened only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known) return {};
  return std::to_string(information.dwVolumeSerialNumber) + ":" + std::to_string(information.nFileIndexHigh) + ":" +
         std::to_string(information.nFileIndexLow);
#else
  struct stat info {};
  // stat follows links, so a link has the identity of its target.
  if (::stat(path.c_str(), &info) != 0) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
#endif
}

}  // namespace velmo::testing
