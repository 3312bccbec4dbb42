/*
 * Packs an app's recipe and container images into one tar file, and on another computer unpacks,
 * checks and loads them. On the writing side the runtime saves each image into a scratch folder,
 * the ids and hashes are gathered into a list, and the tar is put together with that list in
 * front. On the reading side the calls build on each other: open_bundle compares the members with
 * the list and unpacks the archives, check_bundle_images compares those with the recipe, and
 * load_bundle_images hands them to the runtime. The OpenedBundle carries the parsed list, the
 * texts and the scratch folder from one step to the next. Failures come back as results with a
 * message, and the first one ends the operation.
 */
#include "containers/app_bundle.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "base/json_document.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/ustar.h"
#include "catalogue/recipe_store.h"
#include "containers/image_download.h"
#include "platform/paths.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

// The piece, 65536 bytes, in which files and members are streamed, so that an image archive of any
// size passes through without being held in memory.
constexpr std::size_t kPiece = 1 << 16;
// open_bundle compares the size in the first member's header with this before it allocates the
// list's text, so a huge size there costs no memory.
constexpr std::uint64_t kLargestList = 1 << 16;
// Configurations and the archive's own manifest are small; layers are passed over unread.
constexpr std::uint64_t kLargestHashedInside = 4 << 20;
// These two names are written by write_bundle, accepted by read_bundle_list and looked for by
// open_bundle; changing one makes bundles written earlier unreadable.
constexpr const char* kRecipeMember = "recipe.yaml";
constexpr const char* kFromMember = "recipe.from";

// Capital letters are refused too: hashes and ids are later compared as plain text, where "AB" and
// "ab" would differ.
bool is_hex64(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string hex_digest(Sha256& hash) {
  const Sha256::Digest digest = hash.finish();
  return to_hex(digest.data(), digest.size());
}

// Hashes the file piece by piece and gives the digest as hexadecimal text, in the form the list
// holds.
Result<std::string> file_sha256(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(text_from_path(file) + " could not be read.");
  Sha256 hash;
  char buffer[kPiece];
  // The last, shorter read sets the fail state but still delivers bytes, so gcount is asked as
  // well. A file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    hash.update(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
  }
  // The end of the file also leaves the stream failed; only bad() tells a real read error from it.
  if (in.bad()) return fail(text_from_path(file) + " could not be read.");
  return hex_digest(hash);
}

// A tar header states the size before the content, so the size is taken first and exactly that
// many bytes are copied. A file that has become shorter since then fails the read; bytes added to
// it later are left out.
Outcome copy_member(UstarWriter& writer, const std::string& name, const fs::path& file) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(file, error);
  if (error) return fail(text_from_path(file) + " could not be read: " + error.message());
  if (Outcome begun = writer.begin_file(name, size); !begun) return begun;
  std::ifstream in(file, std::ios::binary);
  char buffer[kPiece];
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer));
    if (!in.read(buffer, static_cast<std::streamsize>(piece))) return fail(text_from_path(file) + " could not be read.");
    if (Outcome written = writer.write(std::string_view(buffer, piece)); !written) return written;
    left -= piece;
  }
  return Outcome::success();
}

// An empty text becomes a member with a header and no content.
Outcome text_member(UstarWriter& writer, const std::string& name, std::string_view text) {
  if (Outcome begun = writer.begin_file(name, text.size()); !begun) return begun;
  return text.empty() ? Outcome::success() : writer.write(text);
}

// The runtime's id of a reference, as 64 hexadecimal digits.
Result<std::string> image_id(CoreContext& context, const Runtime& runtime, const std::string& reference) {
  // Asks the runtime itself rather than working the id out from an archive, so the same function
  // serves for noting the id when bundling and for checking it after loading. The call has a limit
  // of 120 seconds.
  RunResult<CapturedOutput> run = context.runner->run_captured(
      runtime.program, {"image", "inspect", "--format", "{{.Id}}", reference}, std::chrono::seconds(120),
      stoppable(context));
  const std::string shown = "\"" + runtime.program + " image inspect " + reference + "\"";
  if (!run.ok()) return fail(shown + " failed (" + run.error().text() + ").");
  if (run.value().exit_code != 0) return fail(shown + " failed." + first_said_line(run.value().stderr_text));
  // The output ends with a line break, and Docker puts "sha256:" before the digits where Podman
  // gives them bare; both are brought to the same 64 digits.
  std::string_view id = trim(run.value().stdout_text);
  if (starts_with(id, "sha256:")) id.remove_prefix(7);
  // The id becomes one word of a line split at spaces, so anything but a plain id must stop here.
  if (!is_hex64(id)) return fail(shown + " did not give an image id.");
  return std::string(id);
}

// In an image reference "@" stands only before a digest, as in "name@sha256:...".
bool pins_digest(const std::string& reference) { return reference.find('@') != std::string::npos; }

}  // namespace

// Brings different spellings of one image to a single form so that they can be compared. "nginx"
// becomes "docker.io/library/nginx:latest", "me/app:2" becomes "docker.io/me/app:2", and
// "localhost:5000/x" becomes "localhost:5000/x:latest".
std::string full_image_reference(const std::string& reference) {
  std::string full = reference;
  const std::size_t slash = full.find('/');
  const std::string first = slash == std::string::npos ? std::string() : full.substr(0, slash);
  // The part before the first slash is a host only if it has a dot or a colon or is "localhost";
  // otherwise it is a user's name on Docker Hub, like "me" in "me/app".
  const bool has_host = !first.empty() && (first.find('.') != std::string::npos ||
                                           first.find(':') != std::string::npos || first == "localhost");
  if (!has_host) full = (slash == std::string::npos ? "docker.io/library/" : "docker.io/") + full;
  // A tag's colon is looked for only from the last slash on, so the port in "localhost:5000/x" is
  // not taken for a tag.
  const std::size_t last_part = full.rfind('/');
  if (full.find('@') == std::string::npos && full.find(':', last_part) == std::string::npos) full += ":latest";
  return full;
}

// Must stay in step with read_bundle_list. The member lines come before the image lines because
// the reader accepts an image only when its member has been named already.
std::string bundle_list_text(const BundleList& list) {
  std::string text = std::string(kBundleListName) + ": 1\napp: " + list.app + "\n";
  for (const auto& [name, sha256] : list.members) text += "member: " + name + " " + sha256 + "\n";
  for (const BundleImage& image : list.images) {
    text += "image: " + image.member + " " + image.id + " " + image.reference + "\n";
  }
  return text;
}

// Reads the list strictly: an unknown word, a wrong number of words or a repeated member makes the
// whole list damaged, since everything open_bundle checks later rests on it.
Result<BundleList> read_bundle_list(std::string_view text) {
  const auto damaged = [](const std::string& why) { return fail("its list of members is damaged: " + why); };
  const std::vector<std::string> lines = split_lines(text);
  if (lines.empty() || lines[0] != std::string(kBundleListName) + ": 1") {
    return damaged("it is not a bundle of this Velmo's kind.");
  }
  BundleList list;
  std::set<std::string> names;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::vector<std::string> words = split(lines[n], ' ');
    // Only the first app line is taken here; a second one matches no branch and ends as a damaged
    // line.
    if (words.size() == 2 && words[0] == "app:" && list.app.empty() && !has_control_character(words[1])) {
      list.app = words[1];
    } else if (words.size() == 3 && words[0] == "member:") {
      const bool known = words[1] == kRecipeMember || words[1] == kFromMember ||
                         (starts_with(words[1], "image-") && ends_with(words[1], ".tar"));
      // The name later becomes a file name below the scratch folder, hence the question about its
      // safety. The insert stands last, so only a name that passed the other tests is noted, and
      // it fails for a name listed twice.
      if (!known || !is_safe_member_name(words[1]) || !is_hex64(words[2]) || !names.insert(words[1]).second) {
        return damaged("line " + std::to_string(n + 1) + ".");
      }
      list.members.emplace_back(words[1], words[2]);
    } else if (words.size() == 4 && words[0] == "image:") {
      // The reference is compared with the recipe's image later; it holds no control character
      // (a line end or a NUL in it would not read back as written).
      if (!starts_with(words[1], "image-") || !is_hex64(words[2]) || names.count(words[1]) == 0 ||
          has_control_character(words[3])) {
        return damaged("line " + std::to_string(n + 1) + ".");
      }
      list.images.push_back({words[1], words[2], words[3]});
    } else if (!lines[n].empty()) {
      // Reached by any line that fits none of the forms above; empty lines are passed over.
      return damaged("line " + std::to_string(n + 1) + ".");
    }
  }
  if (list.app.empty()) return damaged("it names no app.");
  return list;
}

// A tar header is 512 bytes long and has "ustar" at offset 257. A file that is shorter or cannot
// be opened gives false. Any tar of this kind passes; whether it is a bundle is decided by
// open_bundle from the first member's name.
bool looks_like_bundle(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[512];
  if (!in.read(header, sizeof header)) return false;
  return std::string_view(header + 257, 5) == "ustar";
}

// Reads the recipe, refuses what cannot be bundled, saves and hashes the images, and only then
// writes the tar: the list comes first in it and needs every hash beforehand.
Result<WrittenBundle> write_bundle(CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                                   const fs::path& file) {
  std::optional<std::string> recipe_text;
  std::optional<std::string> from_text;
  // A built-in recipe is not put into the bundle, so recipe_text stays empty and the list has no
  // recipe.yaml line.
  if (!recipe.built_in) {
    Result<std::string> text = read_recipe_file(recipes_folder(context.data_folder) / (recipe.id + ".yaml"));
    if (!text) return fail("The recipe of " + recipe.name + " could not be read: " + text.message());
    recipe_text = *text;
    ReadAttempt from = read_file_if_exists(recipes_folder(context.data_folder) / (recipe.id + ".from"));
    // A missing or unreadable .from file is no failure; the bundle is then made without that
    // member.
    if (from.status == ReadStatus::Read && recipe.source) from_text = from.text;
  }
  const std::vector<std::string> images = app_images(recipe);
  // Both loops go over all images before the first save, which can take long, so a refusal because
  // of the last image does not come after the others were saved.
  for (const std::string& image : images) {
    if (pins_digest(image)) {
      return fail("The image " + image + " is pinned by its digest, which a saved image does not keep: loaded from a "
                  "bundle it could not be found by it.");
    }
  }
  for (const std::string& image : images) {
    if (!image_present(context, runtime, image)) {
      return fail("The image " + image + " of " + recipe.name + " is not on this computer. Start the app once, so " +
                  runtime.display_name + " downloads it, then bundle it: velmo start " + recipe.id);
    }
  }

  std::error_code error;
  // The scratch folder lies beside the target because the finished bundle is renamed into place,
  // which works only within one file system. It holds the saved archives and the new bundle
  // together, so images of 400 MB need about 800 MB there. A bare file name has no parent path, so
  // "." stands for it.
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  Result<PrivateScratchFolder> scratch = PrivateScratchFolder::make(folder, ".velmo-bundle-");
  if (!scratch) return fail("No room for the bundle could be made in " + text_from_path(folder) + ": " + scratch.message());

  BundleList list;
  list.app = recipe.id;
  if (recipe_text) list.members.emplace_back(kRecipeMember, sha256_hex(*recipe_text));
  if (from_text) list.members.emplace_back(kFromMember, sha256_hex(*from_text));
  for (std::size_t n = 0; n < images.size(); ++n) {
    // Numbered from 1 in app_images order; the "image-" and ".tar" around the number are what
    // read_bundle_list asks for.
    const std::string member = "image-" + std::to_string(n + 1) + ".tar";
    const fs::path archive = scratch->path() / member;
    write_line(context, "Saving " + images[n] + " ...");
    if (Outcome saved = run_attached_command(*context.runner, runtime.program, {"save", "-o", text_from_path(archive), images[n]},
                                             {}, OutputMode::ErrorsOnly, "save " + images[n], output_to_sink(context));
        !saved) {
      return saved.failure();
    }
    Result<std::string> id = image_id(context, runtime, images[n]);
    if (!id) return id.failure();
    Result<std::string> sha256 = file_sha256(archive);
    if (!sha256) return sha256.failure();
    list.members.emplace_back(member, *sha256);
    list.images.push_back({member, *id, images[n]});
  }

  const fs::path written = scratch->path() / "bundle";
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    UstarWriter writer(out);
    Outcome done = text_member(writer, kBundleListName, bundle_list_text(list));
    // From here on a step runs only while done is a success, so the first failure is kept for the
    // message below. The members follow in the order of the list.
    if (done && recipe_text) done = text_member(writer, kRecipeMember, *recipe_text);
    if (done && from_text) done = text_member(writer, kFromMember, *from_text);
    for (const BundleImage& image : list.images) {
      if (done) done = copy_member(writer, image.member, scratch->path() / image.member);
    }
    if (done) done = writer.finish();
    // Closed before the test because buffered bytes may reach the disk only now; a full disk can
    // show first in the state of out after this.
    out.close();
    if (!done || !out) {
      return fail("The bundle could not be written to " + text_from_path(file) + ": " + (done ? "the disk refused it." : done.message()));
    }
  }
  // The file appears only whole; a stick's file system may know no links, so it is renamed.
  if (fs::exists(fs::symlink_status(file, error))) return fail(text_from_path(file) + " is there already.");
  fs::rename(written, file, error);
  if (error) return fail("The bundle could not be written to " + text_from_path(file) + ": " + error.message());
  WrittenBundle result;
  result.bytes = fs::file_size(file, error);
  result.images = images;
  return result;
}

// Goes through the file once from front to back. The list must be the first member, since each
// later member is judged by it as it passes.
Result<OpenedBundle> open_bundle(const fs::path& file, const fs::path& scratch_parent) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("it could not be read.");
  UstarReader reader(in);
  const auto unreadable = [](const std::string& why) { return fail("it cannot be read as a bundle: " + why); };

  Result<std::optional<UstarMember>> first = reader.next();
  if (!first) return unreadable(first.message());
  if (!*first || (*first)->name != kBundleListName || (*first)->kind != UstarMember::Kind::File ||
      (*first)->size > kLargestList) {
    return fail("it is not a Velmo bundle: its first member is not its list \"velmo-bundle\".");
  }
  // The size was limited to 65536 bytes above, so this allocation stays small.
  std::string list_text(static_cast<std::size_t>((*first)->size), '\0');
  if (Result<std::size_t> got = reader.read(list_text.data(), list_text.size()); !got || *got != list_text.size()) {
    return unreadable("its list ends early.");
  }
  Result<BundleList> list = read_bundle_list(list_text);
  if (!list) return list.failure();

  Result<PrivateScratchFolder> scratch = PrivateScratchFolder::make(scratch_parent, ".velmo-bundle-");
  if (!scratch) return fail("no room to unpack it could be made: " + scratch.message());
  OpenedBundle bundle{std::move(list).value(), std::nullopt, std::nullopt, std::move(scratch).value()};
  std::set<std::string> images;
  for (const BundleImage& image : bundle.list.images) images.insert(image.member);
  // read_bundle_list has refused repeated names, so no entry is lost in turning the list into a
  // map.
  std::map<std::string, std::string> expected(bundle.list.members.begin(), bundle.list.members.end());
  std::set<std::string> seen;

  for (;;) {
    Result<std::optional<UstarMember>> next = reader.next();
    if (!next) return unreadable(next.message());
    if (!*next) break;
    const UstarMember& member = **next;
    if (member.kind != UstarMember::Kind::File || !is_safe_member_name(member.name)) {
      return fail("it holds \"" + member.name + "\", which is not a plain file with a safe name.");
    }
    const auto listed = expected.find(member.name);
    // The insert fails for a name met before, so a second copy of a member is refused as well and
    // cannot replace the one already checked. A second "velmo-bundle" is refused too, as the list
    // cannot name it.
    if (listed == expected.end() || !seen.insert(member.name).second) {
      return fail("it holds \"" + member.name + "\", which its list does not name.");
    }
    const bool is_image = images.count(member.name) > 0;
    // emplace sets the optional even when the member is empty, so a set text means that the bundle
    // has the member.
    std::string* text = member.name == kRecipeMember ? &bundle.recipe_text.emplace()
                        : member.name == kFromMember ? &bundle.from_text.emplace()
                                                     : nullptr;
    // These texts are collected in memory, unlike the archives, so their size is limited before
    // reading.
    if (text && member.size > kMaxRecipeBytes) return fail(member.name + " is too large to be a recipe's file.");
    std::ofstream out;
    if (is_image) {
      out.open(bundle.images.path() / member.name, std::ios::binary | std::ios::trunc);
      if (!out) return fail(member.name + " could not be unpacked into " + text_from_path(bundle.images.path()) + ".");
    }
    Sha256 hash;
    char buffer[kPiece];
    for (;;) {
      Result<std::size_t> got = reader.read(buffer, sizeof buffer);
      if (!got) return unreadable(got.message());
      if (*got == 0) break;
      const std::string_view piece(buffer, *got);
      hash.update(piece);
      if (text) text->append(piece);
      if (is_image && !out.write(buffer, static_cast<std::streamsize>(*got))) {
        return fail(member.name + " could not be unpacked into " + text_from_path(bundle.images.path()) + ".");
      }
    }
    // Writes out what is still buffered, so that a full disk is told here and not met later as a
    // broken archive.
    if (is_image && !out.flush()) return fail(member.name + " could not be unpacked.");
    // The hash is known only after the last piece, when the content is already in the scratch
    // folder or the text; failing here keeps the caller from getting the bundle.
    if (hex_digest(hash) != listed->second) {
      return fail(member.name + " is damaged: its SHA-256 is not the one the bundle's list gives.");
    }
  }
  // The loop above finds members that are too many or changed; this finds those the list names and
  // the file lacks, as in a bundle cut off between two members.
  for (const auto& [name, sha256] : bundle.list.members) {
    if (seen.count(name) == 0) return fail(name + " is missing.");
  }
  return bundle;
}

// Needs a bundle from open_bundle, whose scratch folder still holds the archives. It reads each
// archive's own manifest, so a wrong image is found without asking the runtime.
Outcome check_bundle_images(const OpenedBundle& bundle, const Recipe& recipe) {
  std::vector<std::string> bundled;
  for (const BundleImage& image : bundle.list.images) bundled.push_back(image.reference);
  const std::vector<std::string> wanted = app_images(recipe);
  // Order and spelling both count here: write_bundle copied the references from the recipe in
  // app_images order, so "nginx" in the one and "nginx:latest" in the other is a difference.
  if (bundled != wanted) {
    return fail("its images (" + (bundled.empty() ? std::string("none") : join(bundled, ", ")) + ") are not the ones " +
                recipe.name + " runs (" + join(wanted, ", ") + ").");
  }
  for (const BundleImage& image : bundle.list.images) {
    const auto other = [&](const std::string& what) {
      return fail(image.member + " holds " + what + ", not the image " + image.reference + " the recipe names.");
    };
    std::ifstream in(bundle.images.path() / image.member, std::ios::binary);
    UstarReader reader(in);
    std::map<std::string, std::string> hashes;
    std::optional<std::string> manifest;
    for (;;) {
      Result<std::optional<UstarMember>> next = reader.next();
      if (!next) return fail(image.member + " cannot be read as an image archive: " + next.message());
      if (!*next) break;
      const UstarMember& member = **next;
      if (member.kind != UstarMember::Kind::File || member.size > kLargestHashedInside) continue;
      std::string content;
      char buffer[kPiece];
      for (;;) {
        Result<std::size_t> got = reader.read(buffer, sizeof buffer);
        if (!got) return fail(image.member + " cannot be read as an image archive: " + got.message());
        if (*got == 0) break;
        content.append(buffer, *got);
      }
      // Kept under the member's name because the manifest, which may come before or after the
      // configuration, refers to it by that name.
      hashes[member.name] = sha256_hex(content);
      if (member.name == "manifest.json") manifest = std::move(content);
    }
    const std::optional<JsonValue> document = manifest ? read_json_document(*manifest) : std::nullopt;
    // Exactly one entry is accepted, because loading an archive brings in all the images its
    // manifest lists.
    const JsonValue* entry = document && document->kind == JsonValue::Kind::List && document->items.size() == 1
                                 ? &document->items[0]
                                 : nullptr;
    const JsonValue* config = entry ? entry->member("Config") : nullptr;
    if (!config || config->kind != JsonValue::Kind::String) return other("no single image");
    // Config names the member that holds the image's configuration. It is not found if the archive
    // lacks it or if it was larger than the limit and skipped, and that counts as a different
    // image.
    const auto hash = hashes.find(config->text);
    if (hash == hashes.end() || hash->second != image.id) return other("another image than its list says");
    std::vector<std::string> names;
    if (const JsonValue* tags = entry->member("RepoTags"); tags && tags->kind == JsonValue::Kind::List) {
      for (const JsonValue& tag : tags->items) names.push_back(full_image_reference(tag.text));
    }
    // Both sides are compared in full form, since Docker may write "nginx:1.27" where Podman
    // writes "docker.io/library/nginx:1.27".
    if (std::find(names.begin(), names.end(), full_image_reference(image.reference)) == names.end()) {
      return other(names.empty() ? std::string("an image without a name") : names.front());
    }
  }
  return Outcome::success();
}

// Call it after check_bundle_images. The images are loaded one after the other, and a failure at
// the second leaves the first in the runtime.
Outcome load_bundle_images(CoreContext& context, const Runtime& runtime, const OpenedBundle& bundle) {
  for (const BundleImage& image : bundle.list.images) {
    write_line(context, "Loading " + image.reference + " ...");
    const fs::path archive = bundle.images.path() / image.member;
    if (Outcome loaded = run_attached_command(*context.runner, runtime.program, {"load", "-i", text_from_path(archive)}, {},
                                              OutputMode::ErrorsOnly, "load " + image.member, output_to_sink(context));
        !loaded) {
      return loaded;
    }
    // Asked by reference, not by id, because the app's containers are made from the reference: it
    // must now lead to the bundle's image.
    Result<std::string> id = image_id(context, runtime, image.reference);
    if (!id) return id.failure();
    if (*id != image.id) {
      // Both ids have 64 digits, so the first 12 can be cut out; that is the short form the
      // runtimes show.
      return fail("After loading, " + image.reference + " is the image " + id->substr(0, 12) + ", not the bundle's " +
                  image.id.substr(0, 12) + ".");
    }
  }
  return Outcome::success();
}

}  // namespace velmo
