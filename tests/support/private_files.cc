/*
 * Reports how the access rights of a path differ from those of a private one, as text for a test's
 * message. The Windows variant goes through the DACL entry by entry and gathers every difference;
 * the POSIX variant compares the permission bits with one expected mode.
 */
#include "support/private_files.h"

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "support/wine.h"
#else
#include <sys/stat.h>

#include <cstdio>
#endif

namespace velmo::testing {

#if defined(_WIN32)
namespace {

std::string sid_text(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string result = text;
  LocalFree(text);
  return result;
}

std::string current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // The first call has no buffer and only asks for the size; the second fills a buffer of that
  // size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::string sid;
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    sid = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  CloseHandle(token);
  return sid;
}

}  // namespace

std::string privacy_fault(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return "no DACL could be read";
  }
  std::string fault;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  const bool wine = under_wine();
  if (!wine && (control & SE_DACL_PROTECTED) == 0) fault += "the DACL is not protected; ";
  const std::string user = current_user_sid();
  bool user_has_all = false;
  for (DWORD index = 0; dacl != nullptr && index < dacl->AceCount; ++index) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, index, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      fault += "an entry of another type; ";
      continue;
    }
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    const std::string sid = sid_text(&ace->SidStart);
    const bool all = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS || (ace->Mask & GENERIC_ALL) != 0;
    // An entry for this user with less than full control falls through to the fault branch, and is
    // then reported again below as missing full control.
    if (sid == user && all) {
      user_has_all = true;
    } else if (!(wine && sid == "S-1-5-18")) {
      fault += "an entry for " + sid + "; ";
    }
  }
  if (dacl == nullptr) fault += "no DACL (everyone may enter); ";
  if (!user_has_all) fault += "no full control for this user; ";
  // The DACL points into this descriptor, so it is freed only once the entries have been read.
  LocalFree(descriptor);
  return fault;
}

#else

std::string privacy_fault(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "it cannot be looked at";
  const unsigned expected = S_ISDIR(info.st_mode) ? 0700u : 0600u;
  // The mask leaves out the file type and the set-id and sticky bits. A file with 0644 yields
  // "mode 644, not 600".
  const unsigned mode = info.st_mode & 0777u;
  if (mode == expected) return {};
  char text[64];
  std::snprintf(text, sizeof text, "mode %03o, not %03o", mode, expected);
  return text;
}

#endif

}  // namespace velmo::testing
