// Whether a file or folder that holds secrets is this user's alone: mode 0600 for a file and
// 0700 for a folder on POSIX; on Windows a protected DACL (nothing inherited) whose one entry
// gives this user full control. Wine keeps neither the protection nor a DACL of one entry
// (it adds SYSTEM), so there only the user's full control and the absence of anyone but
// SYSTEM is looked at.
#pragma once

#include <filesystem>
#include <string>

namespace velmo::testing {

// Empty when private; else what differs, for the test's message.
std::string privacy_fault(const std::filesystem::path& path);

}  // namespace velmo::testing
