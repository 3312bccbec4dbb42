// The two edges of every Windows call: texts in the core are UTF-8, Windows takes and gives
// UTF-16. Invalid UTF-8 becomes U+FFFD on the way in, an unpaired surrogate U+FFFD on the
// way out. Also the system's own words for an error code. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmo::win32 {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);

// The path a UTF-8 text names, and the UTF-8 text of a path.
std::filesystem::path path_of(std::string_view utf8);
std::string text_of(const std::filesystem::path& path);

// FormatMessageW's description of a Windows error code (GetLastError, WSAGetLastError),
// without its line end and closing full stop, as "The system cannot find the file
// specified"; "error {code}" when the system has no words for it.
std::string error_text(unsigned long code);

// error_text of GetLastError().
std::string last_error_text();

}  // namespace velmo::win32
