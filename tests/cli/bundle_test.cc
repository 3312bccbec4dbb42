// velmo bundle and velmo add of a bundle as a process, against a scripted podman whose
// "save" writes a small image archive: what a sound bundle brings to another computer, and
// every way a bundle can be damaged, each refused before podman is asked to load anything.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "base/ustar.h"
#include "catalogue/catalogue.h"
#include "containers/app_bundle.h"
#include "support/fake_podman.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// The recipe, the tag inside the sample archive and the scripted podman answers share this
// reference, so they agree unless a test swaps one of them.
const std::string kImage = "registry.example/tool:1.0";

std::string tool_recipe(int port) { return tool_recipe_text(kImage, port); }

using Members = std::vector<std::pair<std::string, std::string>>;

// Members go into the archive in the order given, and that order matters: the list must stay in
// front, where relist looks for it, and the damage cases pick members by position.
std::string tar_of(const Members& members) {
  std::ostringstream out;
  UstarWriter writer(out);
  for (const auto& [name, bytes] : members) {
    EXPECT_TRUE(writer.begin_file(name, bytes.size()).ok()) << name;
    // An empty member is a header and no data blocks. with_raw_member counts on this when it works
    // out where its header lies.
    if (!bytes.empty()) {
      EXPECT_TRUE(writer.write(bytes).ok());
    }
  }
  EXPECT_TRUE(writer.finish().ok());
  return out.str();
}

// The reverse of tar_of. The end of the archive and a read error both end the loop, so a damaged
// archive gives the members before the damage and no failure here; callers check the count or pass
// sound archives.
Members members_of(const std::string& tar) {
  std::istringstream in(tar);
  UstarReader reader(in);
  Members members;
  for (;;) {
    Result<std::optional<UstarMember>> next = reader.next();
    if (!next || !*next) break;
    std::string bytes((*next)->size, '\0');
    if ((*next)->size > 0) {
      EXPECT_EQ(*reader.read(bytes.data(), bytes.size()), bytes.size());
    }
    members.emplace_back((*next)->name, bytes);
  }
  return members;
}

// An image archive as "podman save" writes one: the layer, the configuration named by its
// SHA-256 (which is the image's id) and the manifest that names both and the image's tags.
struct ImageArchive {
  // Bare hexadecimal digits; serve puts a prefix before them when the runtime is to answer with
  // one.
  std::string id;
  std::string bytes;
};
// The tag goes into the configuration as well as into the manifest, so two archives with different
// tags also have different ids. The layer's bytes do not enter the id: changing them later leaves
// both the id and the tag as they were.
ImageArchive image_archive(const std::string& tag, const std::string& layer) {
  const std::string config = "{\"architecture\":\"amd64\",\"rootfs\":{\"diff_ids\":[\"" + tag + "\"]}}";
  const std::string id = sha256_hex(config);
  const std::string manifest =
      "[{\"Config\":\"" + id + ".json\",\"RepoTags\":[\"" + tag + "\"],\"Layers\":[\"layer.tar\"]}]";
  return {id, tar_of({{"layer.tar", layer}, {id + ".json", config}, {"manifest.json", manifest}})};
}

// Changes the members in place and returns the same list, so that the call can stand inside
// tar_of. A name that no member has changes nothing and raises no failure.
Members& set_member(Members& members, const std::string& name, const std::string& bytes) {
  for (auto& member : members) {
    if (member.first == name) member.second = bytes;
  }
  return members;
}

// The bundle's list made to match its members again, as a forger would.
void relist(Members& members, const std::function<void(BundleList&)>& change = {}) {
  // The list is taken from the front member. When it cannot be parsed, ASSERT_TRUE leaves this
  // function alone: the caller goes on with the members as they were.
  Result<BundleList> list = read_bundle_list(members.front().second);
  ASSERT_TRUE(list.ok()) << list.message();
  // The change comes before the digests are made anew, so what it sets for images stays, while the
  // digests in the list end up matching the members' present bytes. A damage case then reaches the
  // checks that lie behind the digest check.
  if (change) change(*list);
  for (auto& [name, sha256] : list->members) {
    for (const auto& member : members) {
      if (member.first == name) sha256 = sha256_hex(member.second);
    }
  }
  members.front().second = bundle_list_text(*list);
}

// A member header whose name or kind no writer of Velmo's makes: the header of a safe name
// of the same length, rewritten, its checksum made anew.
std::string with_raw_member(const std::string& tar, const std::string& name, char type) {
  // A name of equal length fills the same bytes of the header's name field, so writing the real
  // name over it leaves no rest of the placeholder and moves nothing.
  std::string placeholder(name.size(), 'x');
  Members members = members_of(tar);
  members.emplace_back(placeholder, "");
  std::string bytes = tar_of(members);
  // The last member is empty, so its 512-byte header is followed only by the two zero blocks that
  // end an archive. The header thus starts three blocks before the end: in an archive of 5120
  // bytes, at 3584.
  const std::size_t header = bytes.size() - 3 * 512;
  bytes.replace(header, name.size(), name);
  // In a ustar header, byte 156 is the member's kind: '0' is a plain file, '2' a symbolic link.
  bytes[header + 156] = type;
  unsigned sum = 0;
  // The checksum of a tar header is the sum of its 512 bytes as unsigned values, with the eight
  // bytes of the checksum field itself, 148 to 155, counted as spaces. It is summed after the name
  // and kind are in place, or it would not fit them.
  for (std::size_t i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(bytes[header + i]);
  char field[8];
  // Six octal digits are enough for any header: 512 bytes of 255 add up to 130560, which is 377000
  // in octal.
  std::snprintf(field, sizeof field, "%06o", sum);
  // Six digits and a NUL replace seven bytes; the field's eighth stays as the writer left it. The
  // archive's length does not change.
  bytes.replace(header + 148, 7, std::string(field, 6) + '\0');
  return bytes;
}

// Two homes play two computers: bundles are made in one and added in the other. Both use the same
// scripted podman, so its record of calls covers the making and the adding together.
class BundleProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recipe is written to the first home only, so finding it in the other shows that the
    // bundle brought it. Loading is scripted to succeed from the start: a load that should not
    // happen shows up in the record of calls, not as a podman error.
    here.write("recipes/tool.yaml", tool_recipe(40001));
    podman.listing({}).on_prefix("load -i ", FakePodman::Answer::output("Loaded image: " + kImage + "\n"));
  }
  // The runtime holds the image under that reference, with Podman's id or Docker's.
  void serve(const std::string& reference, const ImageArchive& archive, const std::string& id_prefix = "") {
    podman.on("image exists " + reference, FakePodman::Answer::output(""))
        .on_prefix("save -o ", FakePodman::Answer::output("").writing("{arg3}", archive.bytes))
        .on("image inspect --format {{.Id}} " + reference, FakePodman::Answer::output(id_prefix + archive.id + "\n"));
  }
  ProcessResult velmo(const fs::path& home, const std::vector<std::string>& words) {
    // The path holds the tools folder alone, so the podman found through it is the scripted one.
    return run_process(VELMO_BINARY, words, velmo_environment_with_path(home, tools.path().string()));
  }
  // The bundle of the app, made on this computer.
  std::string bundled(const std::string& id = "tool") {
    // The bundle command refuses a file that exists, so this can be called once for each id within
    // a test. The bytes are returned so that a test can take them apart and write them again.
    const fs::path file = work.path() / (id + ".bundle");
    const ProcessResult made = velmo(here.path(), {"bundle", id, file.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return read_text(file);
  }
  bool loaded_anything() const {
    for (const std::string& call : podman.calls()) {
      // This looks at the calls of the whole test so far, so in a test that loops over cases one
      // load also fails the cases after it.
      if (call.starts_with("load")) return true;
    }
    return false;
  }

  const ImageArchive image = image_archive(kImage, "LAYER-BYTES-of-the-tool");
  TempFolder here;
  TempFolder there;
  TempFolder tools;
  TempFolder work;
  // Declared after tools, whose path it needs when it is built.
  FakePodman podman{tools.path()};
};

TEST_F(BundleProcessTest, ABundleCarriesTheRecipeAndTheImageButNoSettings) {
  serve(kImage, image);
  // The token is a marker: the end of the test searches the bundle's raw bytes for it.
  here.write("apps/tool/.env", "VANTRO_PORT=40001\nTOKEN=secret-of-here\n");
  const fs::path file = work.path() / "tool.bundle";
  const ProcessResult made = velmo(here.path(), {"bundle", "tool", file.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Shifting by 20 bits gives whole megabytes, rounded down, so this small bundle is reported as
  // "(0 MB)".
  const std::string size = "(" + std::to_string(fs::file_size(file) >> 20) + " MB)";
  EXPECT_EQ(made.out, "Saving " + kImage + " ...\n"
                      "Tool is bundled in " + file.string() + " " + size + ": its recipe and its images " + kImage + ".\n"
                      "The bundle holds none of the app's settings or data: its passwords and files stay here "
                      "(velmo backup tool copies them).\n"
                      "On a computer without internet: velmo add tool.bundle, then velmo start tool\n");
  const Members members = members_of(read_text(file));
  // The list, the recipe and the image, in this order. An ASSERT, because the lines below index
  // the members.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "velmo-bundle");
  EXPECT_EQ(members[0].second, "velmo-bundle: 1\napp: tool\n"
                               "member: recipe.yaml " + sha256_hex(tool_recipe(40001)) + "\n"
                               "member: image-1.tar " + sha256_hex(image.bytes) + "\n"
                               "image: image-1.tar " + image.id + " " + kImage + "\n");
  EXPECT_EQ(members[1], std::make_pair(std::string("recipe.yaml"), tool_recipe(40001)));
  EXPECT_EQ(members[2], std::make_pair(std::string("image-1.tar"), image.bytes));
  EXPECT_EQ(read_text(file).find("secret-of-here"), std::string::npos);
  // Nothing of the work is left beside the bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);

  const ProcessResult again = velmo(here.path(), {"bundle", "tool", file.string()});
  EXPECT_EQ(again.err, "velmo: The file " + file.string() + " is there already. Name a new one: velmo bundle tool <file>\n");
}

TEST_F(BundleProcessTest, AnAppWhoseImageCannotBeCarriedIsNotBundled) {
  // The form of a reference by digest: 64 hexadecimal digits in place of a tag.
  const std::string pinned = "registry.example/tool@sha256:" + std::string(64, 'a');
  const struct {
    std::string recipe;
    std::string reason;
  } cases[] = {
      {tool_recipe(40001), "The image " + kImage + " of Tool is not on this computer. Start the app once, so Podman "
                           "downloads it, then bundle it: velmo start tool"},
      {tool_recipe(40001).replace(tool_recipe(40001).find(kImage), kImage.size(), pinned),
       "The image " + pinned + " is pinned by its digest, which a saved image does not keep: loaded from a bundle it "
       "could not be found by it."},
  };
  // Podman denies having the image in both cases, so the second one also shows that a pinned
  // reference is reported as such and not as an absent image.
  podman.on_prefix("image exists ", FakePodman::Answer::failure(1));
  for (const auto& c : cases) {
    here.write("recipes/tool.yaml", c.recipe);
    const fs::path file = work.path() / "tool.bundle";
    const ProcessResult made = velmo(here.path(), {"bundle", "tool", file.string()});
    EXPECT_EQ(made.exit_code, 1);
    EXPECT_EQ(made.err, "velmo: Tool was not bundled. " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(file));
  }
  // Neither refusal may come after a save was begun.
  for (const std::string& call : podman.calls()) EXPECT_FALSE(call.starts_with("save")) << call;
}

TEST_F(BundleProcessTest, ASoundBundleLoadsItsImageAndAddsItsRecipe) {
  serve(kImage, image);
  const fs::path file = work.write("tool.bundle", bundled());
  // What an add that was killed left unpacked a day ago goes; a younger one may be another's.
  const fs::path stale = there.write(".velmo-bundle-Ab12Cd/image-1.tar", "old").parent_path();
  const fs::path young = there.write(".velmo-bundle-Ef34Gh/image-1.tar", "new").parent_path();
  // The age is set after the files are written, since creating a file in a folder renews the
  // folder's time. 25 hours lies an hour beyond the day after which leftovers go.
  fs::last_write_time(stale / "image-1.tar", fs::file_time_type::clock::now() - std::chrono::hours(25));
  // Wine lets no folder's time be set: there the stale folder is only not looked at.
  std::error_code not_aged;
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(25), not_aged);
  const ProcessResult added = velmo(there.path(), {"add", file.string()});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "Loading " + kImage + " ...\n"
                       "Tool (Tools)\n"
                       "  A small test app.\n"
                       "  Image:    " + kImage + "\n"
                       "  Address:  http://127.0.0.1:40001/ (this computer only)\n"
                       "  Data:     none is kept\n"
                       "\nTool is in the list now.\n"
                       "Nobody has reviewed this recipe. It runs a program from the image named above: "
                       "add it only if you trust who gave it to you.\n"
                       "Its images are loaded from the bundle: " + kImage + ".\n"
                       "Start it with: velmo start tool\n");
  EXPECT_EQ(read_text(there.path() / "recipes/tool.yaml"), tool_recipe(40001));
  // Adding brings the recipe but makes no settings for the app.
  EXPECT_FALSE(fs::exists(there.path() / "apps/tool/.env"));
  std::vector<std::string> loads;
  for (const std::string& call : podman.calls()) {
    if (call.starts_with("load")) loads.push_back(call);
  }
  ASSERT_EQ(loads.size(), 1u);
  ASSERT_TRUE(loads[0].starts_with("load -i ")) << loads[0];
  // "load -i " is eight characters long; what follows is the path of the unpacked archive. Only
  // its file name is compared, because the folder it was unpacked into has a name the test cannot
  // know.
  EXPECT_EQ(fs::path(loads[0].substr(8)).filename(), "image-1.tar") << loads[0];
  // The unpacked archive goes once it is loaded.
  if (!not_aged) {
    EXPECT_FALSE(fs::exists(stale));
  }
  EXPECT_TRUE(fs::exists(young));
  // Both planted folders are removed first, so that the loop below finds only what this add itself
  // left behind. Removing a folder that is already gone is no error.
  fs::remove_all(young);
  fs::remove_all(stale);
  for (const auto& entry : fs::directory_iterator(there.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".velmo-bundle-")) << entry.path();
  }
}

TEST_F(BundleProcessTest, ABundleOfABuiltInAppLoadsOnlyItsImages) {
  const Catalogue catalogue = load_catalogue(here.path());
  // The image's reference is read from the catalogue and not spelled out here, so a change of the
  // built-in recipe's image does not break the test.
  Result<Recipe> ollama = find_app(catalogue.recipes, "ollama");
  ASSERT_TRUE(ollama.ok());
  const ImageArchive archive = image_archive(ollama->image, "LAYER-BYTES-of-ollama");
  // Here the runtime gives the id with "sha256:" before it, while the archive names its
  // configuration by the bare digits; the add below succeeds only if the two are taken as the same
  // id.
  serve(ollama->image, archive, "sha256:");
  const fs::path file = work.write("ollama.bundle", bundled("ollama"));
  EXPECT_EQ(members_of(read_text(file)).size(), 2u);  // its list and its image
  const ProcessResult added = velmo(there.path(), {"add", file.string()});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "Loading " + ollama->image + " ...\n"
                       "Ollama is built in. Its images are loaded from the bundle: " + ollama->image + ".\n"
                       "Start it with: velmo start ollama\n");
  EXPECT_FALSE(fs::exists(there.path() / "recipes"));
}

TEST_F(BundleProcessTest, ADamagedBundleIsRefusedBeforeAnythingIsLoaded) {
  serve(kImage, image);
  const std::string sound = bundled();
  // Differs from the app's image in both tag and id, so the cases below can let the list agree
  // with the one and not the other.
  const ImageArchive other = image_archive("registry.example/other:2.0", "LAYER-BYTES-of-another");
  struct Case {
    std::string name;
    std::function<std::string(Members&)> damage;  // gives the bundle's bytes
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a byte of a layer flipped",
       [&](Members& members) {
         std::string changed = members[2].second;
         // Turns the 'E' of "LAYER" into 'e'. The length, the image's id and its tag all stay the
         // same, and a tar checksum covers headers only, so it is the digest in the list that no
         // longer fits.
         changed[changed.find("LAYER-BYTES") + 3] ^= 0x20;
         return tar_of(set_member(members, "image-1.tar", changed));
       },
       "image-1.tar is damaged: its SHA-256 is not the one the bundle's list gives."},
      {"a member missing",
       [&](Members& members) {
         // The second member is the recipe; the list still names it.
         members.erase(members.begin() + 1);
         return tar_of(members);
       },
       "recipe.yaml is missing."},
      {"another image under the recipe's member",
       [&](Members& members) {
         set_member(members, "image-1.tar", other.bytes);
         // With the id and the digests in the list brought into line, the tag inside the archive
         // is what still gives the other image away.
         relist(members, [&](BundleList& list) { list.images[0].id = other.id; });
         return tar_of(members);
       },
       "image-1.tar holds registry.example/other:2.0, not the image " + kImage + " the recipe names."},
      {"an archive whose image is not the one its list names",
       [&](Members& members) {
         set_member(members, "image-1.tar", other.bytes);
         // The digests fit again, but the list keeps the id of the app's own image, which the
         // archive does not hold.
         relist(members);
         return tar_of(members);
       },
       "image-1.tar holds another image than its list says, not the image " + kImage + " the recipe names."},
      {"a list that names another image than the recipe's",
       [&](Members& members) {
         // The members stay untouched; the list and the recipe now disagree about the image.
         relist(members, [&](BundleList& list) { list.images[0].reference = "registry.example/other:2.0"; });
         return tar_of(members);
       },
       "its images (registry.example/other:2.0) are not the ones Tool runs (" + kImage + ")."},
      {"a recipe that fails its check",
       [&](Members& members) {
         set_member(members, "recipe.yaml", tool_recipe(33000));
         // Without new digests the changed recipe would be refused as damaged before its port was
         // looked at.
         relist(members);
         return tar_of(members);
       },
       "its recipe: Port 33000 is the port of Open WebUI. Choose another one."},
      {"a member that climbs out", [&](Members&) { return with_raw_member(sound, "../tool.yaml", '0'); },
       "it holds \"../tool.yaml\", which is not a plain file with a safe name."},
      {"an absolute member", [&](Members&) { return with_raw_member(sound, "/etc/tool.yaml", '0'); },
       "it holds \"/etc/tool.yaml\", which is not a plain file with a safe name."},
      {"a link", [&](Members&) { return with_raw_member(sound, "image-2.tar", '2'); },
       "it holds \"image-2.tar\", which is not a plain file with a safe name."},
      {"a member its list does not name", [&](Members& members) {
         // The list is left as it was, so it has no line for this member.
         members.emplace_back("notes.txt", "hello");
         return tar_of(members);
       },
       "it holds \"notes.txt\", which its list does not name."},
      {"a list whose image name holds a control character",
       [&](Members& members) {
         // The image's line is the fifth of the list, after the version, the app and the two
         // members, which is the line the reason names.
         relist(members, [&](BundleList& list) { list.images[0].reference = kImage + "\x01"; });
         return tar_of(members);
       },
       "its list of members is damaged: line 5."},
      {"a bundle cut short", [&](Members&) { return sound.substr(0, sound.size() / 2); },
       "it cannot be read as a bundle: it ends in the middle of a member."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new copy of the sound bundle's members, because the damage changes
    // them in place.
    Members members = members_of(sound);
    const fs::path file = work.write("damaged.bundle", c.damage(members));
    const ProcessResult added = velmo(there.path(), {"add", file.string()});
    EXPECT_EQ(added.exit_code, 1);
    EXPECT_EQ(added.err, "velmo: The bundle " + file.string() + " is refused; nothing was loaded or kept:\n  " + c.reason +
                             "\n");
    EXPECT_FALSE(loaded_anything());
    EXPECT_FALSE(fs::exists(there.path() / "recipes/tool.yaml"));
    // A refused bundle must not leave its unpacking folder in the home either.
    for (const auto& entry : fs::directory_iterator(there.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".velmo-bundle-")) << entry.path();
    }
  }
}

}  // namespace
}  // namespace velmo::testing
