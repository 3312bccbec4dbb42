// An app's offline bundle: one tar file (base/ustar.h) that carries an app to a computer
// without a registry. Its first member "velmo-bundle" lists every other member with its
// SHA-256 and each image with its id and its reference as the recipe names it:
//
//   velmo-bundle: 1
//   app: {id}
//   member: recipe.yaml {sha256}        (an added app's recipe, exactly as it was checked)
//   member: recipe.from {sha256}        (where it came from, when it came from the web)
//   member: image-1.tar {sha256}        (the runtime's "save" of each image, in app_images order)
//   image: image-1.tar {id} {reference}
//
// It never holds the app's settings or data. Opening a bundle checks every member against
// the list while it streams the bundle once, so nothing reaches the runtime before all of it
// is known to be what was bundled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "containers/runtime.h"
#include "context/context.h"
#include "platform/files.h"
#include "recipe/recipe.h"

namespace velmo {

inline constexpr const char* kBundleListName = "velmo-bundle";

struct BundleImage {
  std::string member;
  std::string id;  // 64 hexadecimal digits, the runtime's id without "sha256:"
  std::string reference;
};

struct BundleList {
  std::string app;
  std::vector<std::pair<std::string, std::string>> members;  // name, SHA-256, in bundle order
  std::vector<BundleImage> images;
};

std::string bundle_list_text(const BundleList& list);
// The list, or why it is not one ("its list of members is damaged: ...").
Result<BundleList> read_bundle_list(std::string_view text);

// True when the file begins with a tar header: add takes it as a bundle, not as a recipe.
bool looks_like_bundle(const std::filesystem::path& file);

struct WrittenBundle {
  std::uint64_t bytes = 0;
  std::vector<std::string> images;
};

// Saves each image of the app through the runtime ("save -o"), asks its id ("image inspect")
// and writes the bundle to file, which must not be there yet; it appears only once complete.
// An image that is not on this computer, or that the recipe pins by a digest (which a saved
// image does not keep), is refused before anything is saved.
Result<WrittenBundle> write_bundle(CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                                   const std::filesystem::path& file);

struct OpenedBundle {
  BundleList list;
  std::optional<std::string> recipe_text;
  std::optional<std::string> from_text;
  PrivateScratchFolder images;  // the image archives, under their member names
};

// Streams the bundle once: each member's name must be a safe one the list names, its SHA-256
// the list's, and no listed member missing. The image archives are unpacked below
// scratch_parent. The failure is the reason alone ("image-1.tar is damaged: ...").
Result<OpenedBundle> open_bundle(const std::filesystem::path& file, const std::filesystem::path& scratch_parent);

// Before anything is loaded: the bundle's images are exactly the app's (app_images order),
// and each archive holds the image its list names (the SHA-256 of its configuration is the
// id, and the reference is among its names).
Outcome check_bundle_images(const OpenedBundle& bundle, const Recipe& recipe);

// Loads each archive ("load -i"), then asks the id of each reference: it must be the list's.
Outcome load_bundle_images(CoreContext& context, const Runtime& runtime, const OpenedBundle& bundle);

// A reference as the runtimes store it: Docker Hub's host and "library/" filled in, ":latest"
// where no tag or digest is given.
std::string full_image_reference(const std::string& reference);

}  // namespace velmo
