// The journal of an app's update, "apps/{id}/previous/" in the data folder: what is needed
// to go back to the version before the update, and how far the update got. It is written
// before anything of the old version changes and again at every phase, each time as a whole
// file through a temporary and a rename (readable by its owner only, like the settings
// file), so that a Velmo killed at any point leaves a journal that tells the next one what
// to finish. Beside it the old recipe text and its ".from" (for an added app whose recipe
// the containers were made from is known) and the old settings file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmo {

enum class UpdatePhase {
  Begun,      // journal written; the old containers may be stopping and being renamed
  Kept,       // every old container stopped and renamed
  Copied,     // every data volume copied into its snapshot
  Made,       // the new containers are being made and started (they may write the data)
  Done,       // the new version answered; the kept version waits for a rollback
  GoingBack,  // on the way back to the kept version
  Failed,     // back at the old version after a failed update of label
  Held,       // the user went back; label is not tried again by this Velmo's version
};

struct KeptContainer {
  std::string name;       // its name in the app ("vantro-{id}", "vantro-{id}-{helper}")
  std::string kept_name;  // its name while it is kept
  std::string image;      // the image id it was made from, empty when unknown
};

struct KeptVolume {
  std::string name;
  std::string snapshot;  // the volume holding the copy, empty when no copy was made
  std::string digest;    // SHA-256 of the copy's export
  std::uint64_t bytes = 0;
};

struct UpdateJournal {
  UpdatePhase phase = UpdatePhase::Begun;
  std::string label;    // update_label of the new version's containers
  std::string version;  // the Velmo that wrote it
  std::string reason;   // why the update failed (Failed), one line
  bool made = false;    // new containers were made: the data may have changed since the copy
  std::vector<KeptContainer> containers;
  std::vector<KeptVolume> volumes;
  std::vector<std::string> new_containers;  // the names the new version's containers take
};

// What lies beside the journal.
inline constexpr std::string_view kKeptRecipe = "recipe.yaml";
inline constexpr std::string_view kKeptSource = "recipe.from";
inline constexpr std::string_view kKeptSettings = "settings.env";

std::filesystem::path previous_folder(const std::filesystem::path& data_folder, const std::string& id);

// The names a kept container and a snapshot volume take: the app's own names followed by
// ".previous", which no recipe can give (its names have no ".").
std::string kept_container_name(const std::string& container);
std::string snapshot_volume_name(const std::string& volume);

std::string_view phase_word(UpdatePhase phase);

// The journal as text, and read back; an unreadable text is nothing.
std::string journal_text(const UpdateJournal& journal);
std::optional<UpdateJournal> parse_journal(std::string_view text);

// Nothing when there is no journal (or one this Velmo cannot read, which is left alone);
// a failure when the folder is there but cannot be read.
Result<std::optional<UpdateJournal>> read_journal(const std::filesystem::path& data_folder, const std::string& id);

// Writes the journal (making the private folder when needed), or
// "The journal of the update could not be written: {error}".
Outcome write_journal(const std::filesystem::path& data_folder, const std::string& id, const UpdateJournal& journal);

// A file beside the journal, written the same way; nullopt text removes it.
Outcome keep_beside_journal(const std::filesystem::path& data_folder, const std::string& id, std::string_view name,
                            const std::optional<std::string>& text);
std::optional<std::string> kept_beside_journal(const std::filesystem::path& data_folder, const std::string& id,
                                               std::string_view name);

// Deletes the folder with everything in it; a missing one is fine.
Outcome drop_journal(const std::filesystem::path& data_folder, const std::string& id);

}  // namespace velmo
