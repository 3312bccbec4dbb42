/*
 * Runs the shelf command with a temporary home folder and a fake runner that answers curl command
 * lines, so no network is used. A test writes the "shelves" file and recipes it needs, queues the
 * texts to be served, runs the command, and compares the output and the file afterwards. Both
 * matter: the file decides what later runs list, and a refused command must leave it as it was.
 */
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "commands/command_handlers.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using testing::FakeWorld;
using testing::read_text;
using testing::TempFolder;

// The address the program must use for its own shelf when there is no shelves file. The tests
// spell it out, so a change of the address in the program shows up here.
const std::string kOwn = "https://velmo.example/shelf/shelf.yaml";

// The fake runner is asked for the whole command line, so the limits are tested as well: https
// only, at most 3 redirects, 65536 bytes and 20 seconds. A changed option leaves the served
// answers unmatched.
std::string curl_line(const std::string& address) {
  return "curl -q --globoff --fail --silent --show-error --location --max-redirs 3 --proto =https --proto-redir =https "
         "--max-filesize 65536 --max-time 20 -- " +
         address;
}

// A small valid recipe. The port is part of the text, so the same id with two ports gives two
// different texts for one app.
std::string recipe(const std::string& id, int port) {
  return "services:\n  app:\n    image: docker.io/library/busybox:1.36\n    ports:\n"
         "      - 127.0.0.1:${VANTRO_PORT}:8080\nx-velmo:\n  format: 1\n  id: " +
         id + "\n  name: App " + id + "\n  category: Tools\n  summary: A test app.\n  port: " + std::to_string(port) +
         "\n  ready: /\n";
}

// A format 1 shelf list. File names are relative, and are fetched from the folder of the shelf's
// own address.
std::string shelf_text(const std::string& name, const std::vector<std::string>& files) {
  std::string text = "shelf: 1\nname: " + name + "\nrecipes:\n";
  for (const std::string& file : files) text += "  - " + file + "\n";
  return text;
}

class ShelfCommand : public ::testing::Test {
 protected:
  TempFolder home;
  FakeWorld world;
  // Members are initialised in the order they are declared, so home and world have to stay above
  // this line.
  CoreContext context = world.context(home.path());

  void serve(const std::string& address, const std::string& text) { world.runner.reply(curl_line(address), text); }
  Outcome run(const Words& words) { return shelf(context, words); }
  std::string shelves_file() const { return read_text(home.path() / "shelves"); }
};

// One listing takes in each kind of entry, a recipe that cannot be fetched and a shelf that cannot
// be read. The whole output is compared, so spaces and blank lines count too.
TEST_F(ShelfCommand, ListsTwoShelvesByteForByte) {
  // On disk "same" has port 40002, as on the shelf, while "other" has 40003 against the shelf's
  // 40005 and so counts as another text. Both must be written before load_catalogue reads the
  // folder.
  home.write("recipes/same.yaml", recipe("same", 40002));
  home.write("recipes/other.yaml", recipe("other", 40003));
  context.catalogue = load_catalogue(home.path());
  home.write("shelves", kOwn + "\nhttps://course.example/c1/shelf.yaml\n");

  serve(kOwn,
        shelf_text("Velmo picks", {"tool.yaml", "long.yaml", "same.yaml", "other.yaml", "n8n.yaml", "gone.yaml"}));
  serve("https://velmo.example/shelf/tool.yaml", recipe("tool", 40001));
  serve("https://velmo.example/shelf/long.yaml", recipe("a-long-app-id", 40004));
  serve("https://velmo.example/shelf/same.yaml", recipe("same", 40002));
  serve("https://velmo.example/shelf/other.yaml", recipe("other", 40005));
  serve("https://velmo.example/shelf/n8n.yaml", recipe("n8n", 40006));
  world.runner.reply(curl_line("https://velmo.example/shelf/gone.yaml"), "", 22,
                     "curl: (22) The requested URL returned error: 404\n");
  // The format is refused before any entry is used, so no answer is needed for a.yaml.
  serve("https://course.example/c1/shelf.yaml", "shelf: 3\nname: x\nrecipes:\n  - a.yaml\n");

  ASSERT_TRUE(run({"shelf"}));
  EXPECT_EQ(world.output.text(),
            "Velmo picks  (https://velmo.example/shelf/shelf.yaml)\n"
            "  tool         App tool\n"
            "      velmo add https://velmo.example/shelf/tool.yaml\n"
            "  a-long-app-id App a-long-app-id\n"
            "      velmo add https://velmo.example/shelf/long.yaml\n"
            "  same         App same\n"
            "      on this Velmo\n"
            "  other        App other\n"
            "      on this Velmo with another text; the shelf's one: velmo add https://velmo.example/shelf/other.yaml\n"
            "  n8n.yaml\n"
            "      not usable here: The id \"n8n\" belongs to n8n, which is built in. Choose another id.\n"
            "  gone.yaml\n"
            "      not usable here: https://velmo.example/shelf/gone.yaml could not be fetched.\n"
            "    It said: curl: (22) The requested URL returned error: 404\n"
            "\n"
            "https://course.example/c1/shelf.yaml\n"
            "  This Velmo reads shelves of format 1 and 2; this one says format 3.\n"
            "\n"
            "The Velmo's own shelf (velmo.example): the Velmo team tries every recipe before it is put there.\n"
            "A shelf other than the Velmo's own is kept by whoever gave you its address; the Velmo team did not "
            "review what is on it.\n"
            "\"velmo check <address>\" shows what a recipe would run before you add it.\n");
  // Listing fetches the recipes to describe them but must not add them to this computer.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes" / "tool.yaml"));
}

// The own shelf's text is unreadable here, yet its origin is still explained. The line before the
// last would be the sentence on other shelves if that had been written as well.
TEST_F(ShelfCommand, NamesOnlyTheOriginsThatWereListed) {
  serve(kOwn, "not: a shelf\n");
  ASSERT_TRUE(run({"shelf"}));  // no shelves file: the own shelf alone
  const std::vector<std::string> lines = world.output.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2],
            "The Velmo's own shelf (velmo.example): the Velmo team tries every recipe before it is put there.");
  EXPECT_EQ(lines.back(), "\"velmo check <address>\" shows what a recipe would run before you add it.");
}

// A shelves file that names nothing means an empty list; it does not bring back the own shelf as a
// missing file does. With no address there is nothing to fetch.
TEST_F(ShelfCommand, SaysSoWhenNoShelfIsNamed) {
  home.write("shelves", "\n# nothing here\n");
  ASSERT_TRUE(run({"shelf"}));
  EXPECT_EQ(world.output.text(),
            "No shelf is named yet. A shelf is a list of recipes on the web, for example one of a course. Name one "
            "with: velmo shelf add <address>\n");
  EXPECT_TRUE(world.runner.calls().empty());
}

// Before the first add the own shelf is listed without being written anywhere. It has to be
// written along with the new one, since from then on the file alone decides and the own shelf
// would drop out.
TEST_F(ShelfCommand, FirstAddWritesTheOwnShelfAndTheNewOne) {
  const std::string address = "https://course.example/c1/shelf.yaml";
  serve(address, shelf_text("Course", {"a.yaml", "b.yaml"}));
  ASSERT_TRUE(run({"shelf", "add", address}));
  EXPECT_EQ(shelves_file(), kOwn + "\n" + address + "\n");
  EXPECT_EQ(world.output.text(),
            "\"" + address + "\" is among your shelves now, with 2 recipes. See them with: velmo shelf\n");
  // Only the shelf list is fetched, never its recipes.
  EXPECT_EQ(world.runner.calls().size(), 1u);
}

// The shelf is fetched again for its count, but the file stays the same to the byte, including the
// user's comment line.
TEST_F(ShelfCommand, AddingAKnownShelfWritesNothingAndCountsAgain) {
  const std::string address = "https://course.example/c1/shelf.yaml";
  home.write("shelves", "# mine\n" + address + "\n");
  serve(address, shelf_text("Course", {"a.yaml"}));
  ASSERT_TRUE(run({"shelf", "add", address}));
  EXPECT_EQ(shelves_file(), "# mine\n" + address + "\n");
  EXPECT_EQ(world.output.text(),
            "\"" + address + "\" is among your shelves now, with 1 recipe. See them with: velmo shelf\n");
}

// The limit applies to new addresses only: an eleventh is refused, while one already among the ten
// can be added again because the list does not grow.
TEST_F(ShelfCommand, RemembersTenShelves) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "https://s" + std::to_string(i) + ".example/shelf.yaml\n";
  home.write("shelves", ten);
  const std::string address = "https://eleventh.example/shelf.yaml";
  serve(address, shelf_text("Eleventh", {"a.yaml"}));
  Outcome added = run({"shelf", "add", address});
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.message(), "This Velmo remembers 10 shelves. Take one out first: velmo shelf forget <address>");
  EXPECT_EQ(shelves_file(), ten);

  // One of the ten is still welcome again.
  serve("https://s3.example/shelf.yaml", shelf_text("Three", {"a.yaml"}));
  EXPECT_TRUE(run({"shelf", "add", "https://s3.example/shelf.yaml"}));
  EXPECT_EQ(shelves_file(), ten);
}

// One bad entry name, here with a capital letter, refuses the whole shelf. The file must not come
// into being, as an existing file would replace the default list.
TEST_F(ShelfCommand, RemembersNothingOfAShelfThatCannotBeRead) {
  const std::string address = "https://course.example/shelf.yaml";
  serve(address, shelf_text("Course", {"A.yaml"}));
  Outcome added = run({"shelf", "add", address});
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.message().substr(0, 10), "\"A.yaml\" i");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "shelves"));

  // No answer is queued for this one: a plain http address is turned down for its form.
  Outcome refused = run({"shelf", "add", "http://course.example/shelf.yaml"});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("is not an address the Velmo fetches"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "shelves"));
}

// Without its final slash the address is a different one and matches nothing. An exact match
// removes every copy, here both lines.
TEST_F(ShelfCommand, ForgetComparesExactly) {
  const std::string address = "https://course.example/c1/";
  home.write("shelves", kOwn + "\n" + address + "\n" + address + "\n");
  Outcome missed = run({"shelf", "forget", "https://course.example/c1"});
  ASSERT_FALSE(missed.ok());
  EXPECT_EQ(missed.message(), "\"https://course.example/c1\" is not among this Velmo's shelves.");

  ASSERT_TRUE(run({"shelf", "forget", address}));
  EXPECT_EQ(shelves_file(), kOwn + "\n");
  EXPECT_EQ(world.output.text(), "The shelf is out of the list. Apps added from it stay.\n");
}

// There is no shelves file at first, so forgetting the own shelf must create an empty one. Without
// it the next listing would fall back to the own shelf. Recipes already added are not touched.
TEST_F(ShelfCommand, ForgettingTheOwnShelfLeavesAnEmptyListThatStaysEmpty) {
  home.write("recipes/kept.yaml", recipe("kept", 40001));
  ASSERT_TRUE(run({"shelf", "forget", kOwn}));
  EXPECT_EQ(shelves_file(), "");
  EXPECT_TRUE(std::filesystem::exists(home.path() / "recipes" / "kept.yaml"));
  ASSERT_TRUE(run({"shelf"}));
  EXPECT_NE(world.output.text().find("No shelf is named yet."), std::string::npos);
}

}  // namespace
}  // namespace velmo
