/*
 * Picks the error code the platform gives for each failure and turns it into text. The codes
 * differ in kind: a folder in the way is EISDIR on POSIX but a plain access denial on Windows.
 */
#include "support/system_texts.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/win32/wide_text.h"
#else
#include <cerrno>

#include "platform/files.h"
#endif

namespace velmo::testing {

#if defined(_WIN32)
std::string missing_file_text() { return win32::error_text(ERROR_FILE_NOT_FOUND); }
std::string not_a_folder_text() { return win32::error_text(ERROR_DIRECTORY); }
std::string folder_in_the_way_text() { return win32::error_text(ERROR_ACCESS_DENIED); }
#else
std::string missing_file_text() { return system_error_text(ENOENT); }
std::string not_a_folder_text() { return system_error_text(ENOTDIR); }
std::string folder_in_the_way_text() { return system_error_text(EISDIR); }
#endif

}  // namespace velmo::testing
