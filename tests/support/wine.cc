#include "support/wine.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace velmo::testing {

bool under_wine() {
#if defined(_WIN32)
  // Wine's own ntdll exports its version; Windows' does not.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace velmo::testing
