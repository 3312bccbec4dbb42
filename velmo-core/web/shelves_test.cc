/*
 * Tests parse_shelf on plain texts, the shelves file in a temporary data folder, and fetch_shelves
 * against a fake runner that answers whole curl command lines. Small helpers build the shelf and
 * recipe texts as well as the expected messages, which are compared in full, so a reworded message
 * or a changed curl option has to be changed here too. The shelves that are fetched are all of
 * format 1, so no signature or pin takes part.
 */
#include "web/shelves.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "support/fakes.h"
#include "support/temp_folder.h"
#include "support/system_texts.h"

namespace velmo {
namespace {

using testing::FakeWorld;
using testing::read_text;
using testing::TempFolder;

// Stands alone or as the start of a longer message: where there is a detail to give, it follows on
// a new line in brackets.
const std::string kNotAShelf =
    "This is not a shelf. A shelf is a short list:\n  shelf: 1\n  name: <what it is>\n  recipes:\n"
    "    - <file name>.yaml";

// The entry is quoted as the shelf gives it, and is empty when the item is not a text.
std::string bad_name(const std::string& entry) {
  return "\"" + entry +
         "\" is not a file name a shelf can list. A recipe lies next to the shelf's list and is named with small "
         "letters, digits, \".\", \"_\" and \"-\", ending in \".yaml\".";
}

// The name goes in without quotes, so a case that needs them passes them along, as the one with
// the empty name does.
std::string shelf_text(const std::vector<std::string>& files, const std::string& name = "Course one") {
  std::string text = "shelf: 1\nname: " + name + "\nrecipes:\n";
  for (const std::string& file : files) text += "  - " + file + "\n";
  return text;
}

// Gives r0.yaml, r1.yaml and so on. The names all differ, so a long list can only break the rule
// on its length and not the one on duplicates.
std::vector<std::string> numbered_files(int count) {
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) files.push_back("r" + std::to_string(i) + ".yaml");
  return files;
}

// A new rule in parse_shelf needs a line in this table. The whole message is compared, so the
// table also fixes which rule is reported for a text.
TEST(ParseShelf, RefusesEveryBrokenRuleWithItsMessage) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // The limits are tried one step beyond: 61 characters where 60 are allowed, 51 recipes where 50
  // are. In the control character case C++ leaves a backslash and an "n" inside the quotes, and
  // only the shelf's reader turns them into a line break.
  const Case cases[] = {
      {"empty file", "", kNotAShelf + "\n  (The file is empty.)"},
      {"reader error", "shelf: 1\n\tname: x\n", kNotAShelf + "\n  (Line 2: indent with spaces, not with tabs.)"},
      {"a list", "- a.yaml\n", kNotAShelf},
      {"other key", "shelf: 1\nname: x\nowner: me\nrecipes:\n  - a.yaml\n",
       kNotAShelf + "\n  (it has \"owner\", which a shelf does not have)"},
      {"no format", "name: x\nrecipes:\n  - a.yaml\n", kNotAShelf},
      {"format not a text", "shelf:\n  - 1\nname: x\nrecipes:\n  - a.yaml\n", kNotAShelf},
      {"format 3", "shelf: 3\nname: x\nrecipes:\n  - a.yaml\n",
       "This Velmo reads shelves of format 1 and 2; this one says format 3."},
      {"no name", "shelf: 1\nrecipes:\n  - a.yaml\n", "A shelf has a \"name\" of up to 60 characters."},
      {"empty name", shelf_text({"a.yaml"}, "\"\""), "A shelf has a \"name\" of up to 60 characters."},
      {"61 characters", shelf_text({"a.yaml"}, std::string(61, 'n')),
       "A shelf has a \"name\" of up to 60 characters."},
      {"control character", shelf_text({"a.yaml"}, "\"two\\nlines\""),
       "A shelf has a \"name\" of up to 60 characters."},
      {"recipes missing", "shelf: 1\nname: x\n", kNotAShelf},
      {"recipes a text", "shelf: 1\nname: x\nrecipes: a.yaml\n", kNotAShelf},
      {"no recipes", "shelf: 1\nname: x\nrecipes:\n", kNotAShelf},  // an empty value is an empty text
      {"51 recipes", shelf_text(numbered_files(51)), "A shelf lists 1 to 50 recipes; this one lists 51."},
      {"capital letter", shelf_text({"N8n.yaml"}), bad_name("N8n.yaml")},
      {"two dots", shelf_text({"a..b.yaml"}), bad_name("a..b.yaml")},
      {"a folder", shelf_text({"sub/a.yaml"}), bad_name("sub/a.yaml")},
      {"no ending", shelf_text({"a.json"}), bad_name("a.json")},
      {"only the ending", shelf_text({".yaml"}), bad_name(".yaml")},
      {"starts with a dot", shelf_text({".a.yaml"}), bad_name(".a.yaml")},
      {"not a text", "shelf: 1\nname: x\nrecipes:\n  -\n    file: a.yaml\n", bad_name("")},
      {"twice", shelf_text({"a.yaml", "b.yaml", "a.yaml"}), "The shelf lists \"a.yaml\" twice."},
  };
  for (const Case& c : cases) {
    Result<Shelf> shelf = parse_shelf(c.text, "https://example.org/shelf.yaml");
    // Stops the whole test at the first text that is accepted, since there is no message to
    // compare then; the case's label tells which one it was.
    ASSERT_FALSE(shelf.ok()) << c.what;
    EXPECT_EQ(shelf.message(), c.message) << c.what;
  }
}

// Format 2: each entry is the file, one space and the SHA-256 of its text.
TEST(ParseShelf, ReadsSignedShelvesWithADigestForEachEntry) {
  // Not the digest of any text here: parse_shelf looks only at its form, and fetch_entry is where
  // it is compared with a recipe.
  const std::string digest(64, 'a');
  const auto signed_shelf = [](const std::string& entry) {
    return "shelf: 2\nname: Signed\nrecipes:\n  - " + entry + "\n";
  };
  Result<Shelf> shelf = parse_shelf(signed_shelf("notes.yaml " + digest), "https://example.org/c/shelf.yaml");
  ASSERT_TRUE(shelf.ok()) << shelf.message();
  EXPECT_EQ(shelf->format, 2);
  EXPECT_EQ(shelf->entries[0].file, "notes.yaml");
  EXPECT_EQ(shelf->entries[0].address, "https://example.org/c/notes.yaml");
  EXPECT_EQ(shelf->entries[0].sha256, digest);
  const auto not_an_entry = [](const std::string& entry) {
    return "\"" + entry +
           "\" is not an entry of a signed shelf. In format 2 each recipe is listed with the SHA-256 of its text, in "
           "64 small hexadecimal digits: \"- notes.yaml 9f86d0...\".";
  };
  // No digest, one digit too few, capital digits, and two spaces where one is allowed. The first
  // element is spelled as a std::string because the braces need elements of one type, and a bare
  // literal would not match the others.
  for (const std::string& entry : {std::string("notes.yaml"), "notes.yaml " + std::string(63, 'a'),
                                   "notes.yaml " + std::string(64, 'A'), "notes.yaml  " + digest}) {
    Result<Shelf> refused = parse_shelf(signed_shelf(entry), "https://example.org/c/shelf.yaml");
    ASSERT_FALSE(refused.ok()) << entry;
    EXPECT_EQ(refused.message(), not_an_entry(entry));
  }
  // The digest is well formed here, so the file name's own rule speaks, and its message quotes the
  // name without the digest.
  Result<Shelf> capital = parse_shelf(signed_shelf("Notes.yaml " + digest), "https://example.org/c/shelf.yaml");
  ASSERT_FALSE(capital.ok());
  EXPECT_EQ(capital.message(), bad_name("Notes.yaml"));
  // Format 1 takes the whole entry as the file name.
  Result<Shelf> unsigned_shelf = parse_shelf(shelf_text({"notes.yaml"}), "https://example.org/c/shelf.yaml");
  ASSERT_TRUE(unsigned_shelf.ok());
  EXPECT_EQ(unsigned_shelf->format, 1);
  // The empty digest is what makes fetch_entry skip its comparison for unsigned shelves.
  EXPECT_EQ(unsigned_shelf->entries[0].sha256, "");
}

// The largest list that is allowed; the table above has the refusal of 51.
TEST(ParseShelf, AcceptsFiftyRecipes) {
  Result<Shelf> shelf = parse_shelf(shelf_text(numbered_files(50)), "https://e.org/s.yaml");
  ASSERT_TRUE(shelf.ok()) << shelf.message();
  EXPECT_EQ(shelf->entries.size(), 50u);
}

// The query "?v=2" comes after the last "/", so it is cut off with the list's name and does not
// reach the recipes' addresses. The entries also show that ".yml" is accepted as an ending and
// that a name may start with a digit.
TEST(ParseShelf, GivesTheEntriesBesideTheShelfList) {
  Result<Shelf> shelf = parse_shelf(shelf_text({"n8n-extra.yaml", "tools_2.yml", "0.yaml"}, "Course \u00e9t\u00e9"),
                                    "https://example.org/courses/one/shelf.yaml?v=2");
  ASSERT_TRUE(shelf.ok()) << shelf.message();
  EXPECT_EQ(shelf->name, "Course \u00e9t\u00e9");
  ASSERT_EQ(shelf->entries.size(), 3u);
  EXPECT_EQ(shelf->entries[0].file, "n8n-extra.yaml");
  EXPECT_EQ(shelf->entries[0].address, "https://example.org/courses/one/n8n-extra.yaml");
  EXPECT_EQ(shelf->entries[1].address, "https://example.org/courses/one/tools_2.yml");
  EXPECT_EQ(shelf->entries[2].address, "https://example.org/courses/one/0.yaml");
}

TEST(ParseShelf, ReadsCrlfTextsAndSixtyCharacterNames) {
  // 59 letters and one accented one make 60 characters but 61 bytes in UTF-8, so a limit counted
  // in bytes would refuse this name.
  std::string text = shelf_text({"a.yaml"}, std::string(59, 'n') + "\u00e9");
  std::string crlf;
  // Every line end becomes CRLF; the file name read back must not carry the carriage return.
  for (char c : text) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
  Result<Shelf> shelf = parse_shelf(crlf, "https://example.org/s.yaml");
  ASSERT_TRUE(shelf.ok()) << shelf.message();
  EXPECT_EQ(shelf->entries[0].file, "a.yaml");
}

TEST(ShelvesFile, WithoutAFileHoldsTheOwnShelf) {
  TempFolder home;
  EXPECT_EQ(read_shelves(home.path()), (std::vector<std::string>{"https://velmo.example/shelf/shelf.yaml"}));
  // A data folder that does not exist counts like one without the file.
  EXPECT_EQ(read_shelves(home.path() / "not-there"),
            (std::vector<std::string>{"https://velmo.example/shelf/shelf.yaml"}));
}

TEST(ShelvesFile, KeepsOnlyFetchableAddressesAndAnEmptyFileMeansNone) {
  TempFolder home;
  // In turn: spaces and a carriage return around an address, an empty line, a note, a scheme that
  // is not fetched, plain http to localhost, which is accepted, and a last line without a line
  // end, which still counts.
  home.write("shelves", "  https://a.example/s.yaml \r\n\n# my shelves\nftp://b.example/s.yaml\n"
                        "http://localhost:8080/s.yaml\nhttps://c.example/s.yaml");
  EXPECT_EQ(read_shelves(home.path()),
            (std::vector<std::string>{"https://a.example/s.yaml", "http://localhost:8080/s.yaml",
                                      "https://c.example/s.yaml"}));
  // Differs from having no file, which would give the own shelf.
  home.write("shelves", "");
  EXPECT_TRUE(read_shelves(home.path()).empty());
}

TEST(ShelvesFile, WritesOneAddressPerLineAndCreatesTheFolder) {
  TempFolder home;
  // Neither of the two folders exists yet, so the parent has to be created as well.
  const auto data = home.path() / "deeper" / ".vantro";
  ASSERT_TRUE(write_shelves(data, {"https://a.example/s.yaml", "https://b.example/s.yaml"}));
  EXPECT_EQ(read_text(data / "shelves"), "https://a.example/s.yaml\nhttps://b.example/s.yaml\n");
  // An empty list leaves an empty file and does not delete it; without the file, read_shelves
  // would give the own shelf again.
  ASSERT_TRUE(write_shelves(data, {}));
  EXPECT_EQ(read_text(data / "shelves"), "");
}

TEST(ShelvesFile, ReportsAFileThatCannotBeWritten) {
  TempFolder home;
  // A plain file stands where the data folder should be, so the folder cannot be created. The rest
  // of the message comes from the system, hence the helper for its text.
  const auto blocked = home.write("blocked", "a file, not a folder");
  Outcome written = write_shelves(blocked, {"https://a.example/s.yaml"});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.message(), "The list of shelves could not be written: " + testing::not_a_folder_text());
}

// A format-1 recipe with the given id and port.
std::string recipe(const std::string& id, int port) {
  // The port is part of the text, so two calls with the same id and different ports give two texts
  // of one app. ${VANTRO_PORT} is left as it is; the number goes into the x-velmo part.
  return "services:\n  app:\n    image: docker.io/library/busybox:1.36\n    ports:\n"
         "      - 127.0.0.1:${VANTRO_PORT}:8080\nx-velmo:\n  format: 1\n  id: " +
         id + "\n  name: App " + id + "\n  category: Tools\n  summary: A test app.\n  port: " + std::to_string(port) +
         "\n  ready: /\n";
}

std::string curl_line(const std::string& address) {
  // The fake runner is given the whole command line for each reply, so these options and their
  // order must match what fetching a text runs.
  return "curl -q --globoff --fail --silent --show-error --location --max-redirs 3 --proto =https --proto-redir =https "
         "--max-filesize 65536 --max-time 20 -- " +
         address;
}

// The order of the members matters: context is built from world and home, and C++ initializes
// members in the order they are declared.
class FetchShelves : public ::testing::Test {
 protected:
  TempFolder home;
  FakeWorld world;
  CoreContext context = world.context(home.path());

  void serve(const std::string& address, const std::string& text) { world.runner.reply(curl_line(address), text); }
  // Reads the added recipes from the folder, so a test has to write them before it calls this.
  void load() { context.catalogue = load_catalogue(home.path()); }
};

// One shelf with six entries, so that each state and each way to be unusable appears beside the
// others, and a failing entry is seen not to stop the next.
TEST_F(FetchShelves, GivesEachEntryItsState) {
  std::string same_crlf;
  for (char c : recipe("same", 40002)) same_crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
  // Stored with CRLF while the shelf serves LF, so the two match only if line ends are left out of
  // the comparison.
  home.write("recipes/same.yaml", same_crlf);
  home.write("recipes/other.yaml", recipe("other", 40003));
  load();
  const std::string shelf = "https://example.org/c/shelf.yaml";
  serve(shelf, shelf_text({"new.yaml", "same.yaml", "other.yaml", "n8n.yaml", "port.yaml", "gone.yaml"}));
  // File name and id differ on purpose: the state goes by the id in the text.
  serve("https://example.org/c/new.yaml", recipe("fresh", 40001));
  serve("https://example.org/c/same.yaml", recipe("same", 40002));
  // Port 40009 here against 40003 in the added recipe: same id, other text.
  serve("https://example.org/c/other.yaml", recipe("other", 40009));
  // These two are fetched but fail against the catalogue: one takes the id of a built-in app, the
  // other the port of one.
  serve("https://example.org/c/n8n.yaml", recipe("n8n", 40004));
  serve("https://example.org/c/port.yaml", recipe("port", 33000));
  // With --fail, curl exits with 22 when the server answers with an error such as 404.
  world.runner.reply(curl_line("https://example.org/c/gone.yaml"), "", 22,
                     "curl: (22) The requested URL returned error: 404\n");

  const ShelvesResult result = fetch_shelves(context, {shelf});
  ASSERT_EQ(result.shelves.size(), 1u);
  const ShelfResult& got = result.shelves[0];
  EXPECT_EQ(got.address, shelf);
  EXPECT_EQ(got.name, "Course one");
  EXPECT_EQ(got.problem, std::nullopt);
  ASSERT_EQ(got.entries.size(), 6u);

  using Kind = EntryState::Kind;
  EXPECT_EQ(got.entries[0].state.kind, Kind::New);
  EXPECT_EQ(got.entries[0].recipe->id, "fresh");
  EXPECT_EQ(got.entries[0].address, "https://example.org/c/new.yaml");
  EXPECT_EQ(got.entries[0].text, recipe("fresh", 40001));
  EXPECT_EQ(got.entries[1].state.kind, Kind::SameText);  // CRLF on disk, LF on the shelf
  EXPECT_EQ(got.entries[2].state.kind, Kind::OtherText);
  // An app whose text differs is still a usable recipe, so it is handed over with its state.
  ASSERT_TRUE(got.entries[2].recipe.has_value());

  EXPECT_EQ(got.entries[3].state.kind, Kind::Unusable);
  EXPECT_EQ(got.entries[3].state.message, "The id \"n8n\" belongs to n8n, which is built in. Choose another id.");
  // The fetch worked and the check did not: the text stays and the recipe is missing. For
  // gone.yaml below, the text is missing too.
  EXPECT_TRUE(got.entries[3].text.has_value());
  EXPECT_FALSE(got.entries[3].recipe.has_value());
  EXPECT_EQ(got.entries[4].state.message, "Port 33000 is the port of Open WebUI. Choose another one.");
  EXPECT_EQ(got.entries[5].state.kind, Kind::Unusable);
  EXPECT_EQ(got.entries[5].state.message,
            "https://example.org/c/gone.yaml could not be fetched.\n    It said: curl: (22) The requested URL "
            "returned error: 404");
  EXPECT_FALSE(got.entries[5].text.has_value());
  // Nothing was written: no shelves file, no recipe.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "shelves"));
  // Looks for the id "fresh", not for new.yaml, since added recipes are stored by id.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes" / "fresh.yaml"));
}

TEST_F(FetchShelves, AnAddedRecipeThatCannotBeReadCountsAsAnotherText) {
  // The catalogue knows the id from mine.yaml, but the comparison opens recipes/kept.yaml, which
  // does not exist. The result is OtherText although both texts are equal.
  home.write("recipes/mine.yaml", recipe("kept", 40002));  // id "kept" lives in another file name
  load();
  const std::string shelf = "https://example.org/shelf.yaml";
  serve(shelf, shelf_text({"kept.yaml"}));
  serve("https://example.org/kept.yaml", recipe("kept", 40002));
  const ShelvesResult result = fetch_shelves(context, {shelf});
  EXPECT_EQ(result.shelves[0].entries[0].state.kind, EntryState::Kind::OtherText);
}

// A list that breaks a rule and one that gets no answer come before a good one, so the last result
// shows that neither ends the run.
TEST_F(FetchShelves, KeepsAShelfProblemAndGoesOn) {
  load();
  serve("https://a.example/shelf.yaml", "shelf: 1\nname: x\nrecipes: one.yaml\n");
  world.runner.reply_error(curl_line("https://b.example/shelf.yaml"), RunError::no_answer_in_time());
  serve("https://c.example/shelf.yaml", shelf_text({"one.yaml"}));
  serve("https://c.example/one.yaml", recipe("one", 40001));

  const ShelvesResult result = fetch_shelves(
      context, {"https://a.example/shelf.yaml", "https://b.example/shelf.yaml", "https://c.example/shelf.yaml"});
  ASSERT_EQ(result.shelves.size(), 3u);
  EXPECT_EQ(result.shelves[0].problem, kNotAShelf);
  EXPECT_EQ(result.shelves[0].name, std::nullopt);
  EXPECT_TRUE(result.shelves[0].entries.empty());
  EXPECT_EQ(result.shelves[1].problem, "https://b.example/shelf.yaml could not be fetched (no answer in time).");
  EXPECT_EQ(result.shelves[2].entries.size(), 1u);
  // Three lists and one recipe. The two failed shelves lead to no recipe requests, and nothing is
  // asked for twice.
  EXPECT_EQ(world.runner.calls().size(), 4u);
}

}  // namespace
}  // namespace velmo
