/*
 * Converts between UTF-8 and UTF-16 and puts Windows error codes into words. Both conversions call
 * the system twice, first to measure and then to fill a string of exactly that size; the path and
 * error helpers are built on them.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace velmo::win32 {

std::wstring wide(std::string_view utf8) {
  // The system call treats a length of zero as an error, so an empty text is answered here.
  if (utf8.empty()) return {};
  // Without MB_ERR_INVALID_CHARS every invalid sequence turns into U+FFFD.
  const int size = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
  // With an explicit length, nulls inside the text are converted like other characters and no
  // closing null is counted.
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), count);
  return out;
}

std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), count, nullptr, nullptr);
  return out;
}

std::filesystem::path path_of(std::string_view utf8) { return std::filesystem::path(wide(utf8)); }

std::string text_of(const std::filesystem::path& path) { return utf8(path.native()); }

std::string error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  // The system allocated the buffer, so its text is copied before LocalFree gives it back.
  if (length > 0 && buffer != nullptr) text = utf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  // Callers put the description inside sentences of their own.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

// The code is read before any other call can replace it.
std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace velmo::win32
