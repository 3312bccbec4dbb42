/*
 * Works out which folders lie between a base and a folder below it, builds the refusal for a
 * folder that is not private, recognises the names of temporaries, and carries the scratch
 * folder's ownership. Path and name checks compare text and never touch the disk. A scratch folder
 * is owned through its path: a non-empty path means there is a folder to delete, and moving or
 * removing leaves the path empty.
 */
#include "platform/private_folders.h"

#include <cctype>
#include <string>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"

namespace velmo {

std::vector<std::filesystem::path> folders_down(const std::filesystem::path& base, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> folders{base};
  const std::filesystem::path below = folder.lexically_relative(base);
  // An empty relative path means the two have no common root. For base /a, folder /a/b/c gives /a,
  // /a/b, /a/b/c, while /x gives "../x" and so only /a.
  if (below.empty() || *below.begin() == "..") return folders;
  std::filesystem::path at = base;
  for (const std::filesystem::path& part : below) {
    if (part == ".") continue;
    at /= part;
    folders.push_back(at);
  }
  return folders;
}

Failure not_a_private_folder(const std::filesystem::path& folder) {
  return fail(text_from_path(folder) +
              " is not a private folder of yours, so Velmo does not keep secrets in it. It must be a folder (not a "
              "link) that you own and that no one else may write to.");
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  constexpr std::size_t kRandomPart = 6;  // the "XXXXXX" of mkostemp and mkdtemp
  if (name.size() != prefix.size() + kRandomPart || name.substr(0, prefix.size()) != prefix) return false;
  for (const char c : name.substr(prefix.size())) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// The scratch folder's life is the same everywhere; only its making and its files are the
// system's (platform/*/files.cc).
PrivateScratchFolder::PrivateScratchFolder(PrivateScratchFolder&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path has an unspecified value; left uncleared, the other destructor could delete
  // the folder this object now owns.
  other.path_.clear();
}

PrivateScratchFolder& PrivateScratchFolder::operator=(PrivateScratchFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes first, since its path is about to be overwritten.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

PrivateScratchFolder::~PrivateScratchFolder() { remove(); }

void PrivateScratchFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace velmo
