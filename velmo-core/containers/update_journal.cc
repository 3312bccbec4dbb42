/*
 * Turns an update journal into lines of text and back, and keeps that text with a few companion
 * files in one folder per app. Writing goes from journal_text through write_in_folder, which makes
 * the folder before it replaces the file; reading goes through parse_journal, which gives a full
 * journal or nothing. Both directions share the format line and the table of phase words, so
 * changing either decides which journals already on disk can still be read.
 */
#include "containers/update_journal.h"

#include <array>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

constexpr std::string_view kFormatLine = "velmo update journal 1";
constexpr std::string_view kJournalFile = "journal";

// A phase needs a row here to survive the disk: without one, phase_word would write it as "begun",
// and a word missing here makes parse_journal refuse the journal.
constexpr std::array<std::pair<UpdatePhase, std::string_view>, 8> kPhases = {{
    {UpdatePhase::Begun, "begun"},
    {UpdatePhase::Kept, "kept"},
    {UpdatePhase::Copied, "copied"},
    {UpdatePhase::Made, "made"},
    {UpdatePhase::Done, "done"},
    {UpdatePhase::GoingBack, "going-back"},
    {UpdatePhase::Failed, "failed"},
    {UpdatePhase::Held, "held"},
}};

std::optional<UpdatePhase> phase_of(std::string_view word) {
  for (const auto& [phase, name] : kPhases) {
    if (name == word) return phase;
  }
  return std::nullopt;
}

// Names and ids hold no white space; a reason is the rest of its line.
std::vector<std::string> words_of(std::string_view line) {
  // Each single space ends a word, so empty fields survive: a container with no known image is
  // written as "container a b " and comes back as four words, the last one empty. Merging runs of
  // spaces would break the word counts that parse_journal checks.
  std::vector<std::string> words;
  std::string word;
  for (const char c : line) {
    if (c == ' ') {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  words.push_back(std::move(word));
  return words;
}

// A line break left in a reason would put its remainder on a line of its own, which parse_journal
// would take for a field or refuse. Each break character becomes one space, so "\r\n" gives two.
std::string one_line(std::string_view text) {
  std::string line;
  for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

Outcome write_in_folder(const std::filesystem::path& data_folder, const std::string& id, std::string_view name,
                        std::string_view text) {
  const std::filesystem::path folder = previous_folder(data_folder, id);
  if (Outcome made = ensure_private_folders(data_folder, folder); !made) return made;
  return write_file_atomically(folder / std::string(name), folder / (std::string(name) + ".next"), text);
}

}  // namespace

std::filesystem::path previous_folder(const std::filesystem::path& data_folder, const std::string& id) {
  return app_folder(data_folder, id) / "previous";
}

std::string kept_container_name(const std::string& container) { return container + ".previous"; }
std::string snapshot_volume_name(const std::string& volume) { return volume + ".previous"; }

std::string_view phase_word(UpdatePhase phase) {
  for (const auto& [one, name] : kPhases) {
    if (one == phase) return name;
  }
  return "begun";
}

std::string journal_text(const UpdateJournal& journal) {
  std::string text = std::string(kFormatLine) + "\n";
  text += "phase " + std::string(phase_word(journal.phase)) + "\n";
  text += "label " + journal.label + "\n";
  text += "version " + journal.version + "\n";
  text += std::string("made ") + (journal.made ? "yes" : "no") + "\n";
  for (const KeptContainer& kept : journal.containers) {
    text += "container " + kept.name + " " + kept.kept_name + " " + kept.image + "\n";
  }
  for (const KeptVolume& volume : journal.volumes) {
    text += "volume " + volume.name + " " + volume.snapshot + " " + volume.digest + " " +
            std::to_string(volume.bytes) + "\n";
  }
  for (const std::string& name : journal.new_containers) text += "new " + name + "\n";
  if (!journal.reason.empty()) text += "reason " + one_line(journal.reason) + "\n";
  return text;
}

std::optional<UpdateJournal> parse_journal(std::string_view text) {
  const std::vector<std::string> lines = split_lines(text);
  if (lines.empty() || lines.front() != kFormatLine) return std::nullopt;
  UpdateJournal journal;
  bool phased = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Taken before the split because a reason has spaces of its own; 7 is the length of "reason ".
    if (starts_with(line, "reason ")) {
      journal.reason = line.substr(7);
      continue;
    }
    const std::vector<std::string> words = words_of(line);
    const std::string& key = words.front();
    if (key == "phase" && words.size() == 2) {
      const std::optional<UpdatePhase> phase = phase_of(words[1]);
      if (!phase) return std::nullopt;
      journal.phase = *phase;
      phased = true;
    } else if (key == "label" && words.size() == 2) {
      journal.label = words[1];
    } else if (key == "version" && words.size() == 2) {
      journal.version = words[1];
    } else if (key == "made" && words.size() == 2) {
      journal.made = words[1] == "yes";
    } else if (key == "container" && words.size() == 4 && !words[1].empty() && !words[2].empty()) {
      journal.containers.push_back({words[1], words[2], words[3]});
    } else if (key == "volume" && words.size() == 5 && !words[1].empty()) {
      // A length that is not a number becomes 0 and the volume stays in the journal. Snapshot and
      // digest may be empty; only the name must be there.
      const std::optional<std::uint64_t> bytes = parse_unsigned(words[4], UINT64_MAX);
      journal.volumes.push_back({words[1], words[2], words[3], bytes.value_or(0)});
    } else if (key == "new" && words.size() == 2 && !words[1].empty()) {
      journal.new_containers.push_back(words[1]);
    } else if (!line.empty()) {
      // An unknown key or a wrong number of words refuses the whole journal, while an empty line,
      // which splits into one empty word, is passed over.
      return std::nullopt;
    }
  }
  // Without this check the default, Begun, would pass for a phase that was recorded.
  if (!phased) return std::nullopt;
  return journal;
}

Result<std::optional<UpdateJournal>> read_journal(const std::filesystem::path& data_folder, const std::string& id) {
  const ReadAttempt read = read_file_if_exists(previous_folder(data_folder, id) / std::string(kJournalFile));
  if (read.status == ReadStatus::Missing) return std::optional<UpdateJournal>{};
  if (read.status == ReadStatus::Failed) {
    return fail("The journal of the last update could not be read: " + read.error);
  }
  // A text that cannot be parsed comes back as a success holding nothing, just as a missing file
  // does; only a failed read is a failure.
  return parse_journal(read.text);
}

Outcome write_journal(const std::filesystem::path& data_folder, const std::string& id, const UpdateJournal& journal) {
  Outcome written = write_in_folder(data_folder, id, kJournalFile, journal_text(journal));
  if (!written) return fail("The journal of the update could not be written: " + written.message());
  return written;
}

Outcome keep_beside_journal(const std::filesystem::path& data_folder, const std::string& id, std::string_view name,
                            const std::optional<std::string>& text) {
  // An empty string is still a text and is written as such; only nullopt takes the file away.
  // Removing a file that is not there sets no error, so this also succeeds for a name that was
  // never kept.
  if (text) return write_in_folder(data_folder, id, name, *text);
  std::error_code error;
  std::filesystem::remove(previous_folder(data_folder, id) / std::string(name), error);
  if (error) return fail(error.message());
  return Outcome::success();
}

std::optional<std::string> kept_beside_journal(const std::filesystem::path& data_folder, const std::string& id,
                                               std::string_view name) {
  const ReadAttempt read = read_file_if_exists(previous_folder(data_folder, id) / std::string(name));
  if (read.status != ReadStatus::Read) return std::nullopt;
  return read.text;
}

Outcome drop_journal(const std::filesystem::path& data_folder, const std::string& id) {
  std::error_code error;
  // A missing folder is no error for remove_all, but a failure part way can leave some of the
  // files behind.
  std::filesystem::remove_all(previous_folder(data_folder, id), error);
  if (error) {
    return fail(text_from_path(previous_folder(data_folder, id)) + " could not be deleted: " + error.message());
  }
  return Outcome::success();
}

}  // namespace velmo
