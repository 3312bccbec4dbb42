/*
 * Turns an app's update journal into what the window shows of it. The journal's phase decides:
 * Failed gives only the reason, Done gives the kept image and the size of the copied data, and the
 * other phases give nothing. The image comes from the recipe text kept beside the journal, or else
 * from the first container in the journal that has an image id.
 */
#include "logic/kept_version.h"

#include "containers/update_journal.h"
#include "recipe/recipe_check.h"

namespace velmo::desktop {

namespace {

std::string kept_image(const std::filesystem::path& data_folder, const Recipe& recipe, const UpdateJournal& journal) {
  if (std::optional<std::string> text = kept_beside_journal(data_folder, recipe.id, kKeptRecipe)) {
    if (Result<Recipe> old = check_recipe(*text); old.ok() && !old->image.empty()) return old->image;
  }
  for (const KeptContainer& container : journal.containers) {
    if (container.image.empty()) continue;
    // Image ids are long hexadecimal digests, often with their "sha256:"; 12 digits name one
    // as Podman's own listing does.
    std::string id = container.image;
    if (const std::size_t colon = id.find(':'); colon != std::string::npos) id.erase(0, colon + 1);
    // Without a colon the id is taken whole; "sha256:0123456789abcdef0123" gives "image
    // 0123456789ab".
    return "image " + id.substr(0, 12);
  }
  return "";
}

}  // namespace

std::optional<KeptVersion> read_kept_version(const std::filesystem::path& data_folder, const Recipe& recipe) {
  Result<std::optional<UpdateJournal>> read = read_journal(data_folder, recipe.id);
  if (!read.ok() || !read.value()) return std::nullopt;
  const UpdateJournal& journal = *read.value();
  if (journal.phase == UpdatePhase::Failed) {
    KeptVersion failed;
    failed.failure = journal.reason;
    return failed;
  }
  if (journal.phase != UpdatePhase::Done) return std::nullopt;
  KeptVersion kept;
  kept.kept = true;
  kept.version = kept_image(data_folder, recipe, journal);
  for (const KeptVolume& volume : journal.volumes) {
    // A volume without a snapshot adds no bytes, and one with a snapshot is enough to set
    // data_copied.
    if (volume.snapshot.empty()) continue;
    kept.data_copied = true;
    kept.data_bytes += volume.bytes;
  }
  return kept;
}

}  // namespace velmo::desktop
