/*
 * Asks the system how much space is free, through PowerShell on Windows and df elsewhere. Both
 * ways go through one helper that turns a failed run, or an exit code other than 0, into no
 * answer, and a reply that cannot be read ends the same way. Results are whole megabytes, rounded
 * down.
 */
#include "containers/disk_space.h"

#include <chrono>
#include <string>
#include <vector>

#include "base/text.h"

namespace velmo {

namespace {

std::optional<std::string> ask(CoreContext& context, const std::string& program,
                               const std::vector<std::string>& arguments) {
  auto run = context.runner->run_captured(program, arguments, std::chrono::seconds(20), stoppable(context));
  if (!run.ok() || run.value().exit_code != 0) return std::nullopt;
  return run.value().stdout_text;
}

std::optional<FreeSpace> windows_free(CoreContext& context, const std::string& path) {
  // Only a single ASCII letter from the path ever reaches the PowerShell command text. Paths
  // without a drive letter, such as network shares, get no answer.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!drive) return std::nullopt;
  auto out = ask(context, "powershell",
                 {"-NoProfile", "-NonInteractive", "-Command",
                  std::string("(Get-PSDrive -Name ") + path[0] + ").Free"});
  if (!out) return std::nullopt;
  auto bytes = parse_unsigned(trim(*out), UINT64_MAX);
  if (!bytes) return std::nullopt;
  return FreeSpace{*bytes / 1048576, std::string(1, path[0])};
}

// Runs of blanks count as one separator, because df pads its columns; empty words never appear.
std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::optional<FreeSpace> posix_free(CoreContext& context, const std::string& path) {
  auto out = ask(context, "df", {"-Pk", path});
  if (!out) return std::nullopt;
  const std::vector<std::string> lines = split_lines(*out);
  if (lines.size() < 2) return std::nullopt;
  const std::vector<std::string> words = fields(lines[1]);
  if (words.size() < 4) return std::nullopt;
  auto kilobytes = parse_unsigned(words[3], UINT64_MAX);
  if (!kilobytes) return std::nullopt;
  // For "/dev/x 9000000 6000000 2867200 67% /" this gives 2867200 / 1024 = 2800 megabytes on the
  // disk "/". Without a sixth word the disk's name is empty.
  return FreeSpace{*kilobytes / 1024, words.size() >= 6 ? words[5] : std::string()};
}

}  // namespace

std::optional<std::uint64_t> free_megabytes(CoreContext& context) {
  const std::optional<FreeSpace> free = free_space_at(context, context.data_folder.string());
  if (!free) return std::nullopt;
  return free->megabytes;
}

std::optional<FreeSpace> free_space_at(CoreContext& context, const std::string& path) {
  if (!is_valid_utf8(path)) return std::nullopt;
  if (context.system == System::Windows) return windows_free(context, path);
  return posix_free(context, path);
}

}  // namespace velmo
