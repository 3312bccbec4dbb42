// The kept catalogue: a load that takes what it can from it gives exactly the catalogue of a
// full check, whatever changed in the recipes folder or happened to the kept file.
#include "catalogue/kept_catalogue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

#include "base/byte_record.h"
#include "base/fnv1a.h"
#include "catalogue/catalogue.h"
#include "catalogue/recipe_store.h"
#include "support/private_files.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;

std::string recipe_text(const std::string& id, int port, const std::string& name) {
  return "services:\n  app:\n    image: docker.io/library/busybox:1.36\n"
         "    ports:\n      - 127.0.0.1:${VANTRO_PORT}:8080\n"
         "x-velmo:\n  format: 1\n  id: " + id + "\n  name: " + name +
         "\n  category: Tools\n  summary: A test app.\n  port: " + std::to_string(port) + "\n  ready: /\n";
}

class KeptCatalogueTest : public ::testing::Test {
 public:  // the cases of a table change the folder through these
  fs::path file(const std::string& name) const { return recipes_folder(home.path()) / name; }
  fs::path kept() const { return kept_catalogue_path(home.path()); }

  // Written as if long ago, unless at is given.
  void add(const std::string& name, const std::string& text,
           std::optional<fs::file_time_type> at = fs::file_time_type::clock::now() - std::chrono::hours(1)) {
    home.write("recipes/" + name, text);
    if (at) fs::last_write_time(file(name), *at);
  }

  // Another text of the same size at the same time: what an edit within the file system's
  // tick leaves to see.
  void edit_in_place(const std::string& name, const std::string& from, const std::string& to) {
    const fs::file_time_type time = fs::last_write_time(file(name));
    std::string text = read_text(file(name));
    ASSERT_EQ(from.size(), to.size());
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    home.write("recipes/" + name, text);
    fs::last_write_time(file(name), time);
  }

  void replace_kept_header(const std::function<std::string(const std::string&)>& change) {
    const std::string bytes = read_text(kept());
    const std::size_t line_end = bytes.find('\n');
    home.write("recipes/.checked-catalogue", change(bytes.substr(0, line_end)) + bytes.substr(line_end));
  }

  // The header as this build writes it, with one of its words replaced: the others, its
  // sizes and checksums among them, still fit the rest of the file.
  void kept_header_with(std::size_t word, const std::string& value) {
    replace_kept_header([&](const std::string& line) {
      std::vector<std::string> words;
      for (std::size_t start = 0, end; start <= line.size(); start = end + 1) {
        end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
      }
      EXPECT_EQ(words.size(), 6u) << line;
      words[word] = value;
      std::string changed = words[0];
      for (std::size_t i = 1; i < words.size(); ++i) changed += " " + words[i];
      return changed;
    });
  }

  // What a listing made long after the folder last changed does, when every file is as kept:
  // it notes in the kept file that the folder holds the kept files, so that the listings after
  // it need not list the folder. Whether the note was made.
  bool note_settled_folder() {
    // Where the system gives no folder stamp (Windows), no folder is noted.
    if (!folder_stamp(recipes_folder(home.path()))) return false;
    const std::string bytes = read_text(kept());
    fs::last_write_time(recipes_folder(home.path()), fs::file_time_type::clock::now() - std::chrono::hours(1));
    load_catalogue(home.path(), CatalogueUse::Listing);
    const std::string noted = read_text(kept());
    const std::string second_line = noted.substr(noted.find('\n') + 1, 7 + 64);
    return noted.size() == bytes.size() && second_line != "folder " + std::string(64, '0');
  }

  // More files than the index of a first read of the kept file holds, one with helpers.
  void add_many() {
    fs::remove_all(recipes_folder(home.path()));
    for (int n = 0; n < 1200; ++n) {
      const std::string number = std::string(n < 1000 ? "0" : "") + (n < 100 ? "0" : "") + (n < 10 ? "0" : "") +
                                 std::to_string(n);
      add("r" + number + ".yaml", recipe_text("app-" + number, 41000 + n, "App " + number));
    }
    add("with-db.yaml",
        "services:\n  with-db:\n    image: docker.io/library/busybox:1.36\n"
        "    ports:\n      - 127.0.0.1:${VANTRO_PORT}:8080\n    depends_on:\n      - db\n"
        "  db:\n    image: docker.io/library/postgres:16.2\n"
        "x-velmo:\n  format: 2\n  id: with-db\n  name: With db\n  category: Tools\n"
        "  summary: A test app.\n  port: 40999\n  ready: /health\n  open: /ui\n");
    add("fresh.yaml", recipe_text("fresh", 40006, "App fresh"), std::nullopt);
    ASSERT_TRUE(record_source(home.path(), "app-0003", "https://shelf.test/3.yaml", read_text(file("r0003.yaml"))));
  }

  TempFolder home;
};

bool same(const Catalogue& a, const Catalogue& b) { return a.recipes == b.recipes && a.warnings == b.warnings; }

// What a listing shows and asks the runtime about, app by app.
std::vector<std::string> listed(const Catalogue& catalogue) {
  std::vector<std::string> apps;
  for (const Recipe& recipe : catalogue.recipes) {
    std::string app = recipe.id + " " + std::to_string(recipe.port) + " " + recipe.ready_path + " " +
                      recipe.open_path + " " + recipe.container;
    for (const Helper& helper : recipe.helpers) app += " " + helper.container;
    apps.push_back(app);
  }
  return apps;
}

// A load for a listing, and then a whole one from the same kept file: each must give what a
// full check gives.
struct KeptLoads {
  Catalogue listing;
  Catalogue whole;
};
KeptLoads kept_loads(const TempFolder& home) {
  const fs::path kept = kept_catalogue_path(home.path());
  const std::optional<std::string> bytes = fs::exists(kept) ? std::optional(read_text(kept)) : std::nullopt;
  KeptLoads loads;
  loads.listing = load_catalogue(home.path(), CatalogueUse::Listing);
  if (bytes) home.write("recipes/.checked-catalogue", *bytes);
  loads.whole = load_catalogue(home.path());
  return loads;
}

void expect_full_check(const KeptLoads& loads, const Catalogue& full) {
  EXPECT_TRUE(same(loads.whole, full));
  EXPECT_EQ(loads.whole.warnings, full.warnings);
  EXPECT_EQ(listed(loads.listing), listed(full));
  EXPECT_EQ(loads.listing.warnings, full.warnings);
}

// After a change: the loads from the kept file give what a full check without it gives, and
// a change that matters to the catalogue (every one but "nothing changed") is seen, since a
// load that missed it would give what the catalogue was before.
void expect_change_seen(const TempFolder& home, const Catalogue& before, bool changed) {
  const KeptLoads loads = kept_loads(home);
  fs::remove(kept_catalogue_path(home.path()));
  const Catalogue full = load_catalogue(home.path());
  expect_full_check(loads, full);
  if (changed) {
    EXPECT_FALSE(same(before, full));
  }
}

TEST_F(KeptCatalogueTest, GivesWhatAFullCheckGives) {
  struct Case {
    std::string what;
    std::function<void(KeptCatalogueTest&)> change;
    std::function<void(KeptCatalogueTest&)> first = [](KeptCatalogueTest&) {};  // before the first load
    bool settles = true;  // no file is too new for its kept check, so a listing notes the folder
  };
  const auto hidden_edit = [](KeptCatalogueTest& t) { t.edit_in_place("a.yaml", "App one", "App ONE"); };
  const std::vector<Case> cases = {
      {"nothing changed", [](KeptCatalogueTest&) {}},
      {"a file just written, edited in the same tick",
       [](KeptCatalogueTest& t) { t.edit_in_place("fresh.yaml", "App fresh", "App FRESH"); },
       [](KeptCatalogueTest& t) { t.add("fresh.yaml", recipe_text("fresh", 40006, "App fresh"), std::nullopt); },
       false},
      {"a file of whole seconds, edited within its second",
       [](KeptCatalogueTest& t) { t.edit_in_place("whole.yaml", "App whole", "App WHOLE"); },
       [](KeptCatalogueTest& t) {
         const auto second = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
         t.add("whole.yaml", recipe_text("whole", 40007, "App whole"), second - std::chrono::seconds(1));
       },
       false},
      {"a file edited to another size",
       [](KeptCatalogueTest& t) { t.add("a.yaml", recipe_text("app-a", 40001, "Longer name")); }},
      {"a file added", [](KeptCatalogueTest& t) { t.add("b2.yaml", recipe_text("b-two", 40020, "App b2")); }},
      // Its time of a status change still tells.
      {"a file added, the folder's time set back as it was",
       [](KeptCatalogueTest& t) {
         const fs::path folder = recipes_folder(t.home.path());
         const fs::file_time_type time = fs::last_write_time(folder);
         t.add("b2.yaml", recipe_text("b-two", 40020, "App b2"));
         std::error_code not_on_every_system;
         fs::last_write_time(folder, time, not_on_every_system);
       }},
      {"the folder replaced by a copy with a file more, at the old one's time",
       [](KeptCatalogueTest& t) {
         const fs::path folder = recipes_folder(t.home.path());
         const fs::path copy = t.home.path() / "copy";
         fs::copy(folder, copy, fs::copy_options::recursive);
         t.home.write("copy/b2.yaml", recipe_text("b-two", 40020, "App b2"));
         fs::last_write_time(copy / "b2.yaml", fs::file_time_type::clock::now() - std::chrono::hours(1));
         for (const auto& entry : fs::directory_iterator(folder)) {
           fs::last_write_time(copy / entry.path().filename(), fs::last_write_time(entry.path()));
         }
         std::error_code not_on_every_system;
         fs::last_write_time(copy, fs::last_write_time(folder), not_on_every_system);
         fs::remove_all(folder);
         fs::rename(copy, folder);
       }},
      // The file with the same id after it is used now, and the port it took is free.
      {"a file removed", [](KeptCatalogueTest& t) { fs::remove(t.file("a.yaml")); }},
      {"a file renamed", [](KeptCatalogueTest& t) { fs::rename(t.file("a.yaml"), t.file("z.yaml")); }},
      {"a source dropped", [](KeptCatalogueTest& t) { drop_source(t.home.path(), "app-b"); }},
      {"the kept file with one byte changed",
       [&](KeptCatalogueTest& t) {
         hidden_edit(t);
         std::string bytes = read_text(t.kept());
         bytes[bytes.size() - 20] ^= 0x01;
         t.home.write("recipes/.checked-catalogue", bytes);
       }},
      // In a listing's part of the index, which a listing reads without the checks.
      {"the kept index with one byte changed",
       [&](KeptCatalogueTest& t) {
         hidden_edit(t);
         std::string bytes = read_text(t.kept());
         const std::size_t at = bytes.find("vantro-app-a", bytes.find('\n'));
         ASSERT_NE(at, std::string::npos);
         bytes[at + 8] ^= 0x01;
         t.home.write("recipes/.checked-catalogue", bytes);
       }},
      {"the kept file cut short",
       [&](KeptCatalogueTest& t) {
         hidden_edit(t);
         const std::string bytes = read_text(t.kept());
         t.home.write("recipes/.checked-catalogue", bytes.substr(0, bytes.size() / 2));
       }},
      {"the kept file empty",
       [&](KeptCatalogueTest& t) {
         hidden_edit(t);
         t.home.write("recipes/.checked-catalogue", "");
       }},
      {"the kept file of another version",
       [&](KeptCatalogueTest& t) {
         hidden_edit(t);
         t.kept_header_with(2, "0.0.1-other");
       }},
      {"the kept file of another form",
       [&](KeptCatalogueTest& t) {
         hidden_edit(t);
         t.kept_header_with(1, "0");
       }},
  };
  for (const bool noted : {false, true}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + (noted ? ", after a listing noted the folder" : ""));
    KeptCatalogueTest& t = *this;
    fs::remove_all(recipes_folder(home.path()));
    const std::string b = recipe_text("app-b", 40002, "App two");
    add("a.yaml", recipe_text("app-a", 40001, "App one"));
    add("b.yaml", b);
    ASSERT_TRUE(record_source(home.path(), "app-b", "https://shelf.test/b.yaml", b));
    add("c.yaml", "x-velmo: nothing\n");
    add("d.yaml", recipe_text("app-a", 40004, "App dup"));     // the id of a.yaml
    add("e.yaml", recipe_text("app-e", 40001, "App port"));    // the port of a.yaml
    c.first(t);
    const Catalogue before = load_catalogue(home.path());
    ASSERT_TRUE(fs::exists(kept()));
    ASSERT_EQ(before.warnings.size(), 3u) << ::testing::PrintToString(before.warnings);
    if (noted) {
      EXPECT_EQ(note_settled_folder(), c.settles && folder_stamp(recipes_folder(home.path())).has_value());
    }

    c.change(t);
    expect_change_seen(home, before, c.what != "nothing changed");
  }
  }
}

// A kept file too large to be read at once: a listing reads its index alone, in two reads
// when the index is larger than the first, and its checks only once a file changed.
TEST_F(KeptCatalogueTest, ALargeKeptFileIsReadInParts) {
  struct Case {
    std::string what;
    std::function<void(KeptCatalogueTest&)> change;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](KeptCatalogueTest&) {}},
      {"a file edited to another size",
       [](KeptCatalogueTest& t) { t.add("r0500.yaml", recipe_text("app-0500", 41500, "Longer name")); }},
      {"a file edited in the same tick",
       [](KeptCatalogueTest& t) { t.edit_in_place("fresh.yaml", "App fresh", "App FRESH"); }},
      {"a file removed", [](KeptCatalogueTest& t) { fs::remove(t.file("r0007.yaml")); }},
      {"a source dropped", [](KeptCatalogueTest& t) { drop_source(t.home.path(), "app-0003"); }},
      {"the kept file with one byte of the checks changed",
       [](KeptCatalogueTest& t) {
         t.add("r0500.yaml", recipe_text("app-0500", 41500, "Longer name"));
         std::string bytes = read_text(t.kept());
         bytes[bytes.size() - 20] ^= 0x01;
         t.home.write("recipes/.checked-catalogue", bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    add_many();
    const Catalogue before = load_catalogue(home.path());
    ASSERT_GT(fs::file_size(kept()), 256u * 1024);
    ASSERT_EQ(before.recipes.size(), 4u + 1202u) << ::testing::PrintToString(before.warnings);
    ASSERT_EQ(listed(before).back(), "with-db 40999 /health /ui vantro-with-db vantro-with-db-db");

    c.change(*this);
    expect_change_seen(home, before, c.what != "nothing changed");
  }
}

// What shows that a listing takes the kept index, read in two parts, and no check: an edit
// that leaves size and time as they were is not seen, and nothing is written.
TEST_F(KeptCatalogueTest, ALargeKeptIndexIsUsedForAListing) {
  add_many();
  fs::remove(file("fresh.yaml"));  // too new for its kept check to be taken
  load_catalogue(home.path());
  const std::string identity = testing::file_identity(kept());
  edit_in_place("r0010.yaml", "port: 41010", "port: 41999");
  const std::vector<std::string> apps = listed(load_catalogue(home.path(), CatalogueUse::Listing));
  ASSERT_EQ(apps.size(), 4u + 1201u);
  EXPECT_EQ(apps[4 + 10], "app-0010 41010 / / vantro-app-0010");
  EXPECT_EQ(testing::file_identity(kept()), identity);
}

TEST_F(KeptCatalogueTest, IsUsedAndKeptWhileNoFileChanged) {
  add("a.yaml", recipe_text("app-a", 40001, "App one"));
  add("b.yaml", "x-velmo: nothing\n");
  const Catalogue first = load_catalogue(home.path());
  const std::string identity = testing::file_identity(kept());
  EXPECT_EQ(testing::privacy_fault(kept()), "");

  // An edit that leaves size and time as they were is taken for no change at all: what
  // shows that the kept check, not a new one, made the catalogue.
  edit_in_place("a.yaml", "App one", "App ONE");
  const Catalogue second = load_catalogue(home.path());
  EXPECT_TRUE(same(first, second));
  EXPECT_EQ(second.recipes.back().name, "App one");
  EXPECT_EQ(testing::file_identity(kept()), identity);  // not written again

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(recipes_folder(home.path()))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".checked-catalogue", "a.yaml", "b.yaml"}));
}

TEST_F(KeptCatalogueTest, NothingIsWrittenWithoutAddedRecipes) {
  EXPECT_EQ(load_catalogue(home.path()).recipes.size(), 4u);
  EXPECT_FALSE(fs::exists(recipes_folder(home.path())));
}

}  // namespace
}  // namespace velmo
