// Which recipe sources count as the maker's shelf, and the file names a shelf may list.
#include "catalogue/own_shelf.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "catalogue/shelf_names.h"

namespace velmo {
namespace {

// The two long names sit on either side of the length limit: 60 letters before the ending pass, 61
// do not. "tool.YAML" fails because the ending is compared by exact case, and the name with the
// bytes c3 a9 because neither byte is a small letter or a digit.
TEST(RecipeFileName, FollowsTheShelfRule) {
  const struct {
    std::string name;
    bool allowed;
  } cases[] = {
      {"n8n.yaml", true},
      {"tool.yml", true},
      {"0-start_here.v2.yaml", true},
      {"a..yaml", true},  // only the part before the ending is looked at for ".."
      {std::string(60, 'a') + ".yaml", true},
      {std::string(61, 'a') + ".yaml", false},
      {".yaml", false},
      {"yaml", false},
      {"tool", false},
      {"tool.YAML", false},
      {"tool.yaml.txt", false},
      {"Tool.yaml", false},
      {"-tool.yaml", false},
      {".tool.yaml", false},
      {"_tool.yaml", false},
      {"a..b.yaml", false},
      {"a/b.yaml", false},
      {"a b.yaml", false},
      {"t\xc3\xa9.yaml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_recipe_file_name(c.name), c.allowed) << c.name;
}

TEST(LiesOnShelf, OnlyFilesNextToTheShelfListCount) {
  const std::string shelf = "https://shelf.test/courses/shelf.yaml";
  const struct {
    std::optional<std::string> source;
    bool on_shelf;
  } cases[] = {
      {"https://shelf.test/courses/tool.yaml", true},
      {"https://shelf.test/courses/tool.yml", true},
      {std::nullopt, false},
      {"https://shelf.test/courses/shelf.yaml", false},  // the list itself
      {"https://shelf.test/courses/", false},
      {"https://shelf.test/courses/sub/tool.yaml", false},
      {"https://shelf.test/courses/../tool.yaml", false},
      {"https://shelf.test/courses/Tool.yaml", false},
      {"https://shelf.test/courses/tool.yaml?v=2", false},
      {"https://shelf.test/other/tool.yaml", false},
      {"https://shelf.test/courses-tool.yaml", false},
      {"https://shelf.test.evil/courses/tool.yaml", false},
      {"tool.yaml", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lies_on_shelf(c.source, shelf), c.on_shelf) << c.source.value_or("(none)");
  }
}

TEST(FromOwnShelf, UsesTheMakersShelfList) {
  const std::string& own = own_shelf_address();
  ASSERT_TRUE(starts_with(own, "https://"));
  ASSERT_TRUE(ends_with(own, "/shelf/shelf.yaml"));
  // Cutting only the 10 characters of "shelf.yaml" keeps the slash before them, so a file name can
  // be added directly.
  const std::string folder = own.substr(0, own.size() - std::string("shelf.yaml").size());

  EXPECT_TRUE(from_own_shelf(folder + "gitea-runner.yaml"));
  EXPECT_FALSE(from_own_shelf(own));
  EXPECT_FALSE(from_own_shelf(std::nullopt));
  // The same folder and file name on another host do not count, since the whole address up to the
  // last slash has to match.
  EXPECT_FALSE(from_own_shelf("https://shelf.test/shelf/gitea-runner.yaml"));
}

}  // namespace
}  // namespace velmo
