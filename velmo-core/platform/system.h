// The operating system this build runs on, and the facts of it that the core needs. The
// system is a value in the CoreContext, so that tests on one system can run the branches
// of the others (their outside programs are only runner calls).
#pragma once

#include <optional>
#include <string_view>

namespace velmo {

enum class System { Windows, Macos, Linux };

#if defined(_WIN32)
inline constexpr System kThisSystem = System::Windows;
inline constexpr std::string_view kPlatformKey = "windows-x64";  // the update list's key
inline constexpr std::string_view kUserFolderVariable = "USERPROFILE";
inline constexpr char kPathSeparator = ';';
inline constexpr std::string_view kProgramSuffix = ".exe";  // of a program's file
#else
inline constexpr System kThisSystem = System::Linux;
inline constexpr std::string_view kPlatformKey = "linux-x64";
inline constexpr std::string_view kUserFolderVariable = "HOME";
inline constexpr char kPathSeparator = ':';
inline constexpr std::string_view kProgramSuffix = "";
#endif

// "windows", "macos" or "linux".
constexpr std::string_view system_name(System system) {
  switch (system) {
    case System::Windows: return "windows";
    case System::Macos: return "macos";
    case System::Linux: return "linux";
  }
  return "linux";
}

constexpr std::optional<System> system_named(std::string_view name) {
  for (System system : {System::Windows, System::Macos, System::Linux}) {
    if (system_name(system) == name) return system;
  }
  return std::nullopt;
}

}  // namespace velmo
