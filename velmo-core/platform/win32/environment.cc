/*
 * Reads environment variables through the wide Win32 call as UTF-8, telling unset from empty until
 * the second function merges the two.
 */
#include "platform/environment.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace velmo {

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = win32::wide(name);
  std::vector<wchar_t> buffer(256);
  while (true) {
    // Without this, a stale not-found code could make an empty value look unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // 0 is an empty value too; only the error code tells an unset variable apart.
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) return win32::utf8(std::wstring_view(buffer.data(), length));
    // Here length includes the terminator: 300 characters give 301, then 300 fits. Looping covers
    // a value that grows between calls.
    buffer.resize(length);
  }
}

std::optional<std::string> non_empty_environment_variable(const std::string& name) {
  auto value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace velmo
