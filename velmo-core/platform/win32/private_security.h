// The security of what Velmo keeps secrets in: a protected DACL (nothing inherited from the
// folder above) with one entry, full control for the user this process runs as. Folders pass
// the entry on to what is created inside them. Safe from any thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace velmo::win32 {

class PrivateSecurity {
 public:
  // Empty error() on success; else the system's description.
  static std::unique_ptr<PrivateSecurity> for_current_user(bool folder, std::string& error);

  // For CreateFileW and CreateDirectoryW: not inherited by child processes.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  PACL dacl() { return reinterpret_cast<PACL>(acl_.data()); }

 private:
  PrivateSecurity() = default;
  std::vector<unsigned char> user_;  // TOKEN_USER with the SID behind it
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Gives an open file (opened with WRITE_DAC) the private DACL; empty on success, else the
// system's description. For a file that existed before: creation alone leaves its old DACL.
std::string make_private(HANDLE file, bool folder);

// Whether an open file (opened with READ_CONTROL) belongs to this process's user: its owner is
// the user, or the owner that this process's new files get (an elevated administrator's go to
// the Administrators group). False when either cannot be read.
bool owned_by_this_user(HANDLE file);

}  // namespace velmo::win32
