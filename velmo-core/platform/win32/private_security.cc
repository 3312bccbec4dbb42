/*
 * Builds an access list for the process's user, puts it on open files, and checks who owns a file.
 * The builder copies the SID from the process token into the list, then links list, descriptor and
 * attributes by address within one heap object. That object must therefore outlive the system call
 * that uses it.
 */
#include "platform/win32/private_security.h"

#include <aclapi.h>

#include "platform/win32/handle.h"
#include "platform/win32/wide_text.h"

namespace velmo::win32 {

namespace {

// The token's information of that class (a TOKEN_USER, a TOKEN_OWNER, ...); empty on failure.
std::vector<unsigned char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  // Called without a buffer, this fails as expected but leaves the needed byte count in size; 0
  // means there is nothing to fetch.
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<unsigned char> information(size);
  if (size == 0 || !GetTokenInformation(token, kind, information.data(), size, &size)) information.clear();
  return information;
}

}  // namespace

std::unique_ptr<PrivateSecurity> PrivateSecurity::for_current_user(bool folder, std::string& error) {
  std::unique_ptr<PrivateSecurity> security(new PrivateSecurity());
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    error = last_error_text();
    return nullptr;
  }
  Handle token(raw_token);
  security->user_ = token_information(token.get(), TokenUser);
  if (security->user_.empty()) {
    error = last_error_text();
    return nullptr;
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(security->user_.data())->User.Sid;

  // The ACE struct already counts the SID's first four bytes, so the sum has four to spare: a
  // 28-byte SID gives 8 + 12 + 28 = 48, of which 44 are used.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  security->acl_.resize(acl_size);
  PACL acl = security->dacl();
  const DWORD inheritance = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  // The descriptor keeps the address of acl_, not a copy, so acl_ must not be resized from here
  // on. Without the protected bit, inheritable entries of the parent folder would join this one.
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, GENERIC_ALL, sid) ||
      !InitializeSecurityDescriptor(&security->descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&security->descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&security->descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    error = last_error_text();
    return nullptr;
  }
  security->attributes_.nLength = sizeof security->attributes_;
  security->attributes_.lpSecurityDescriptor = &security->descriptor_;
  security->attributes_.bInheritHandle = FALSE;
  return security;
}

std::string make_private(HANDLE file, bool folder) {
  std::string error;
  std::unique_ptr<PrivateSecurity> security = PrivateSecurity::for_current_user(folder, error);
  if (!security) return error;
  // The protected flag also drops entries the file had inherited; failure comes back as the
  // returned code, not through GetLastError.
  const DWORD result = SetSecurityInfo(file, SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, security->dacl(), nullptr);
  return result == ERROR_SUCCESS ? std::string() : error_text(result);
}

bool owned_by_this_user(HANDLE file) {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return false;
  Handle token(raw_token);
  const std::vector<unsigned char> user = token_information(token.get(), TokenUser);
  const std::vector<unsigned char> default_owner = token_information(token.get(), TokenOwner);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool owned =
      owner != nullptr &&
      ((!user.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
       (!default_owner.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner)));
  // The owner SID lies inside descriptor, so this is freed only after the comparisons.
  LocalFree(descriptor);
  return owned;
}

}  // namespace velmo::win32
