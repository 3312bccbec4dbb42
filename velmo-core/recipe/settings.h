// Settings files: "apps/{id}/.env" in the data folder, "NAME=value" lines. A line belongs
// to NAME when it starts with NAME directly followed by "="; the first such line counts; its
// value is trimmed; an empty value counts as not set. Velmo never overwrites a value that is
// set, and writes through a new ".env.next.*" file and a rename so readers never see half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.h"
#include "platform/random.h"
#include "recipe/recipe.h"

namespace velmo {

std::filesystem::path app_folder(const std::filesystem::path& data_folder, const std::string& id);
std::filesystem::path settings_path(const std::filesystem::path& data_folder, const std::string& id);
// "apps/{id}/running": the app was left running and resume brings it back.
std::filesystem::path running_marker(const std::filesystem::path& data_folder, const std::string& id);
void delete_running_marker(const std::filesystem::path& data_folder, const std::string& id);
// "apps/{id}/restoring": a restore is putting data back. Its first line is the backup folder,
// each line after it a volume the restore made; a restore that was cut off leaves it, so that
// no start uses half a backup and the next restore knows what to take out.
std::filesystem::path restore_marker(const std::filesystem::path& data_folder, const std::string& id);

// The temporaries made in the app's folder: the settings file's next version is written
// beside it under this stem (write_file_atomically), and each run's env file in a private
// folder of this prefix. Both are made only while the app's lock is held.
inline constexpr std::string_view kSettingsTemporaryStem = ".env.next";
inline constexpr std::string_view kRunFolderPrefix = ".run-";

std::optional<std::string> settings_value(std::string_view text, std::string_view name);

// The lines in order, each ending in "\n"; the first line of name becomes "{name}={value}",
// or "{name}={value}" is appended.
std::string set_setting(std::string_view text, std::string_view name, std::string_view value);

// The file's VANTRO_PORT when it is a number from 1 to 65535, else the recipe's port.
std::uint16_t app_port(const std::filesystem::path& data_folder, const Recipe& recipe);

// app_port for many apps at once: the folder of apps is listed once, and only an app with a
// folder of its own (one that was ever started) can have a settings file to read.
class AppPorts {
 public:
  explicit AppPorts(std::filesystem::path data_folder);
  std::uint16_t port(const Recipe& recipe) const;

 private:
  std::filesystem::path data_folder_;
  std::unordered_set<std::string> app_folders_;
  bool listed_ = false;  // false: the folder could not be read, so every app's file is looked for
};

struct EnsuredSettings {
  std::string text;
  std::uint16_t port = 0;
};

// Creates or completes the settings file (port, missing secrets), or
// "The settings of {name} could not be written: {error}". The data folder, "apps" and the
// app's folder must be private folders of the user where they exist (check_private_folders,
// whose refusal is given as it is); those that are missing are made so.
Result<EnsuredSettings> ensure_settings(const std::filesystem::path& data_folder, const Recipe& recipe,
                                        const RandomSource& random);

}  // namespace velmo
