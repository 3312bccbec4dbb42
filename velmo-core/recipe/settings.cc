/*
 * Finds, reads and completes the settings file of an app and works out the port the app uses.
 * settings_value and set_setting work on text in memory, and the rest is built on them. app_port
 * and AppPorts only read, and fall back to the recipe's port. ensure_settings checks the folders,
 * reads the file, fills the gaps in memory and writes only if the text has changed; it makes a
 * temporary, so the app's lock has to be held around it.
 */
#include "recipe/settings.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/files.h"
#include "recipe/values.h"

namespace velmo {

namespace {

bool belongs_to(std::string_view line, std::string_view name) {
  // The size test comes first so that the index is valid. The "=" keeps apart names that begin
  // alike: "PORTS=1" does not belong to "PORT".
  return line.size() > name.size() && starts_with(line, name) && line[name.size()] == '=';
}

// Only a number a port can be counts; anything else leaves the recipe's port in force.
std::optional<std::uint16_t> port_in(std::string_view text) {
  const std::optional<std::string> value = settings_value(text, kPortName);
  if (!value) return std::nullopt;
  // The limit of 65535 is what lets the cast below keep the full number.
  const std::optional<std::uint64_t> port = parse_unsigned(*value, 65535);
  if (!port || *port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

// Brings the text into the form set_setting gives, so ensure_settings can compare the two. A file
// whose last line has no line feed therefore counts as changed and is written again.
std::string with_lf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (const std::string& line : split_lines(text)) {
    out += line;
    out += '\n';
  }
  return out;
}

Failure not_written(const Recipe& recipe, const std::string& error) {
  return fail("The settings of " + recipe.name + " could not be written: " + error);
}

}  // namespace

std::filesystem::path app_folder(const std::filesystem::path& data_folder, const std::string& id) {
  return data_folder / "apps" / id;
}

std::filesystem::path settings_path(const std::filesystem::path& data_folder, const std::string& id) {
  return app_folder(data_folder, id) / ".env";
}

std::filesystem::path running_marker(const std::filesystem::path& data_folder, const std::string& id) {
  return app_folder(data_folder, id) / "running";
}

std::filesystem::path restore_marker(const std::filesystem::path& data_folder, const std::string& id) {
  return app_folder(data_folder, id) / "restoring";
}

void delete_running_marker(const std::filesystem::path& data_folder, const std::string& id) {
  std::error_code ignored;
  std::filesystem::remove(running_marker(data_folder, id), ignored);
}

std::optional<std::string> settings_value(std::string_view text, std::string_view name) {
  std::size_t start = 0;
  // start may equal the size, which gives an empty last line; after that it is one past the size
  // and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (belongs_to(line, name)) {
      const std::string_view value = trim(line.substr(name.size() + 1));
      // The first line of the name decides even when it is empty: "A=" followed by "A=1" gives
      // nothing, not "1".
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string set_setting(std::string_view text, std::string_view name, std::string_view value) {
  std::string out;
  bool replaced = false;
  for (const std::string& line : split_lines(text)) {
    // Later lines of the same name stay as they are, which does no harm to readers because
    // settings_value stops at the first. The value goes in unchanged, so it must not contain a
    // line feed.
    if (!replaced && belongs_to(line, name)) {
      out.append(name).append("=").append(value);
      replaced = true;
    } else {
      out += line;
    }
    out += '\n';
  }
  if (!replaced) out.append(name).append("=").append(value).append("\n");
  return out;
}

std::uint16_t app_port(const std::filesystem::path& data_folder, const Recipe& recipe) {
  const ReadAttempt attempt = read_file_if_exists(settings_path(data_folder, recipe.id));
  if (attempt.status != ReadStatus::Read) return recipe.port;
  return port_in(attempt.text).value_or(recipe.port);
}

AppPorts::AppPorts(std::filesystem::path data_folder) : data_folder_(std::move(data_folder)) {
  std::error_code error;
  std::filesystem::directory_iterator entry(data_folder_ / "apps", error);
  if (error) {
    // No folder of apps: no app has settings yet.
    listed_ = error == std::errc::no_such_file_or_directory;
    return;
  }
  // increment with an error code does not throw, unlike ++. On an error the iterator becomes the
  // end, so the loop stops with a partial list and listed_ stays false.
  for (; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    app_folders_.insert(entry->path().filename().string());
  }
  listed_ = !error;
}

std::uint16_t AppPorts::port(const Recipe& recipe) const {
  // A missing name proves something only if the list is complete. The list dates from the
  // constructor, so an app folder made later is not noticed by this object.
  if (listed_ && !app_folders_.contains(recipe.id)) return recipe.port;
  return app_port(data_folder_, recipe);
}

Result<EnsuredSettings> ensure_settings(const std::filesystem::path& data_folder, const Recipe& recipe,
                                        const RandomSource& random) {
  const std::filesystem::path path = settings_path(data_folder, recipe.id);
  const std::filesystem::path folder = app_folder(data_folder, recipe.id);
  // Whoever may change these folders could read the secrets or hand the app their own.
  if (Outcome private_folders = check_private_folders(data_folder, folder); !private_folders) {
    return private_folders.failure();
  }
  ReadAttempt attempt = read_file_if_exists(path);
  // A file that cannot be read must not be taken for a missing one: the template would then
  // replace values the user has set.
  if (attempt.status == ReadStatus::Failed) return not_written(recipe, attempt.error);
  const bool existed = attempt.status == ReadStatus::Read;

  EnsuredSettings ensured;
  ensured.text = with_lf_lines(existed ? attempt.text : recipe.settings_template);
  // A secret is made whenever it is missing, so that no container starts without it.
  for (const SecretSpec& secret : recipe_secrets(recipe)) {
    // In a new file each secret is made afresh, even if the template gives it a value.
    if (existed && settings_value(ensured.text, secret.name)) continue;
    Result<std::string> made = make_secret(random, secret.length);
    if (!made) return not_written(recipe, made.message());
    ensured.text = set_setting(ensured.text, secret.name, *made);
  }
  // A port line that holds no possible port, such as 70000, counts as missing and is replaced by
  // the recipe's port below.
  const std::optional<std::uint16_t> user_port = existed ? port_in(ensured.text) : std::nullopt;
  ensured.port = user_port.value_or(recipe.port);
  if (!user_port) ensured.text = set_setting(ensured.text, kPortName, std::to_string(recipe.port));

  if (existed && ensured.text == attempt.text) return ensured;
  // Folders are made only now, so a failure to make a secret leaves no new folder behind. They
  // must exist before the write, whose temporary lies in the app's folder.
  Outcome made_folder = ensure_private_folders(data_folder, folder);
  if (!made_folder) return not_written(recipe, made_folder.message());
  Outcome written = write_file_atomically(path, folder / kSettingsTemporaryStem, ensured.text);
  if (!written) return not_written(recipe, written.message());
  return ensured;
}

}  // namespace velmo
