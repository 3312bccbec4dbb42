#include "platform/paths.h"

namespace velmo {

// Paths here are bytes, and the core's texts are those bytes.
std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string text_from_path(const std::filesystem::path& path) { return path.string(); }

}  // namespace velmo
