// Paths from and to the core's UTF-8 texts. On Windows a path is UTF-16 and the narrow
// conversions of std::filesystem go through the ANSI code page, which garbles every name
// outside it; these go through UTF-8 on every system. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmo {

std::filesystem::path path_from_text(std::string_view utf8);
std::string text_from_path(const std::filesystem::path& path);

}  // namespace velmo
