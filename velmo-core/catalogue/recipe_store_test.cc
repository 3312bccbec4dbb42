// The files of the recipes folder: digests, source records, which files are read and how.
#include "catalogue/recipe_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace velmo {
namespace {

using testing::read_text;
using testing::TempFolder;

TEST(RecipeDigest, IsFnv1aOverTheTextWithLineFeedsOnly) {
  // With no bytes to mix in, the digest is the starting value of 64-bit FNV-1a itself.
  EXPECT_EQ(recipe_digest(""), "cbf29ce484222325");
  EXPECT_EQ(recipe_digest("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(recipe_digest("x: 1\r\ny: 2\r\n"), recipe_digest("x: 1\ny: 2\n"));
  EXPECT_NE(recipe_digest("x: 1\ry: 2\r"), recipe_digest("x: 1\ny: 2\n"));  // a lone CR stays
}

class RecipeStoreTest : public ::testing::Test {
 protected:
  // Spelled out rather than taken from recipes_folder, so that the tests also hold the folder's
  // name on disk fixed.
  std::filesystem::path folder() const { return home.path() / "recipes"; }
  TempFolder home;
};

TEST_F(RecipeStoreTest, SourceComesBackWhileTheTextIsUnchanged) {
  const std::string text = "x-velmo:\n  id: tool\n";
  ASSERT_TRUE(write_recipe_file(home.path(), "tool", text));
  ASSERT_TRUE(record_source(home.path(), "tool", "https://shelf.test/tool.yaml", text));

  // Compares the raw bytes, because records already on disk must stay readable.
  EXPECT_EQ(read_text(folder() / "tool.from"), "https://shelf.test/tool.yaml\n" + recipe_digest(text) + "\n");
  EXPECT_EQ(recipe_source(home.path(), "tool", text), "https://shelf.test/tool.yaml");
  // The same text with CR LF has the same digest, so the source survives a change of line ends but
  // not the added line below.
  EXPECT_EQ(recipe_source(home.path(), "tool", "x-velmo:\r\n  id: tool\r\n"), "https://shelf.test/tool.yaml");
  EXPECT_EQ(recipe_source(home.path(), "tool", text + "# edited\n"), std::nullopt);
  EXPECT_EQ(recipe_source(home.path(), "other", text), std::nullopt);

  drop_source(home.path(), "tool");
  EXPECT_FALSE(std::filesystem::exists(folder() / "tool.from"));
  EXPECT_EQ(recipe_source(home.path(), "tool", text), std::nullopt);
  drop_source(home.path(), "tool");  // already gone: nothing happens
}

TEST_F(RecipeStoreTest, RecordOfOneLineGivesNoSource) {
  // There is no digest to compare, so the address is not given out.
  home.write("recipes/tool.from", "https://shelf.test/tool.yaml\n");
  EXPECT_EQ(recipe_source(home.path(), "tool", ""), std::nullopt);
  // With CR LF in the record itself, the CR must not stay on either line: the digest would not
  // match and the address would end in it.
  home.write("recipes/tool.from", "https://shelf.test/tool.yaml\r\n" + recipe_digest("t") + "\r\n");
  EXPECT_EQ(recipe_source(home.path(), "tool", "t"), "https://shelf.test/tool.yaml");
}

TEST_F(RecipeStoreTest, ListsYamlFilesInByteOrder) {
  // The name starting with byte c3 belongs after "z.yaml" because bytes compare as unsigned. The
  // names from ".yaml" on must all be left out: no extension, another one, or "yaml" in capitals.
  for (const char* name : {"b.yaml", "a.yaml", "\xc3\xa9.yaml", "z.yaml", ".yaml", "c.yml", "d", "e.YAML",
                           "f.yaml.new", "g.yaml~"}) {
    home.write(std::string("recipes/") + name, "");
  }
  std::vector<std::string> expected{"a.yaml", "b.yaml", "z.yaml", "\xc3\xa9.yaml"};
  // Where names differ by case alone (not on Windows), the capital comes first.
  home.write("recipes/B.yaml", "");
  // Where case does not count, writing "B.yaml" reached the existing "b.yaml" and no entry was
  // added. Elsewhere there are two files, and "B" (0x42) sorts before "a" (0x61).
  if (!std::filesystem::equivalent(home.path() / "recipes/b.yaml", home.path() / "recipes/B.yaml")) {
    expected.insert(expected.begin(), "B.yaml");
  }
  EXPECT_EQ(recipe_file_names(home.path()), expected);
}

TEST_F(RecipeStoreTest, MissingFolderOrAFileInItsPlaceHasNoRecipes) {
  EXPECT_TRUE(recipe_file_names(home.path()).empty());
  // A plain file in place of the folder cannot be listed, which gives the same empty answer as a
  // missing folder.
  home.write("recipes", "not a folder");
  EXPECT_TRUE(recipe_file_names(home.path()).empty());
}

TEST_F(RecipeStoreTest, ReadsAtMost65536BytesOfUtf8) {
  // The limit itself is allowed: 65536 bytes pass and one byte more is refused.
  const auto largest = home.write("recipes/largest.yaml", std::string(65536, '#'));
  const auto larger = home.write("recipes/larger.yaml", std::string(65537, '#'));
  // In UTF-8 the byte e9 opens a sequence of three bytes, but a line feed follows it.
  const auto latin1 = home.write("recipes/latin1.yaml", "name: caf\xe9\n");
  std::filesystem::create_directories(folder() / "folder.yaml");

  EXPECT_TRUE(read_recipe_file(largest).ok());
  EXPECT_EQ(read_recipe_file(larger).message(), "it is too large to be a recipe.");
  EXPECT_EQ(read_recipe_file(latin1).message(), "stream did not contain valid UTF-8");
  // The folder's name ends in ".yaml", so a listing would include it; reading it is what fails.
  EXPECT_EQ(read_recipe_file(folder() / "folder.yaml").message(), "Is a directory");
  EXPECT_EQ(read_recipe_file(folder() / "missing.yaml").message(), "No such file or directory");
}

TEST_F(RecipeStoreTest, WritingReplacesTheWholeFileAndLeavesNoTemporary) {
  // The first text is the longer one, so writing over it in place would leave its tail behind the
  // second.
  ASSERT_TRUE(write_recipe_file(home.path(), "tool", "first text, a little longer\n"));
  ASSERT_TRUE(write_recipe_file(home.path(), "tool", "second\r\n"));
  // CR LF stays as it was given; only the digest evens out line ends.
  EXPECT_EQ(read_text(folder() / "tool.yaml"), "second\r\n");
  EXPECT_EQ(recipe_file_names(home.path()), std::vector<std::string>{"tool.yaml"});
  // Counts every entry, since recipe_file_names would not show a leftover "tool.yaml.new".
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);
}

TEST_F(RecipeStoreTest, DeletingAMissingRecipeFails) {
  ASSERT_TRUE(write_recipe_file(home.path(), "tool", "text"));
  EXPECT_TRUE(delete_recipe_file(home.path(), "tool"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "tool.yaml"));
  const Outcome again = delete_recipe_file(home.path(), "tool");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.message(), "No such file or directory");
}

}  // namespace
}  // namespace velmo
