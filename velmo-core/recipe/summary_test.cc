/*
 * Checks the whole text of recipe_summary for a small and a full recipe, then single lines for
 * cases in between. The tests start from minimal_recipe and add what they need, some with the
 * container of database_helper. Full comparisons fix the order and spacing of the lines, so a
 * change of wording in the summary has to be made here too.
 */
#include "recipe/summary.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

// Leaves open_path unset; the "/" expected at the end of the address therefore comes from the
// default in Recipe.
Recipe minimal_recipe() {
  Recipe recipe;
  recipe.id = "notes";
  recipe.name = "Notes";
  recipe.category = "Writing";
  recipe.summary = "A small notebook in the browser.";
  recipe.port = 35678;
  recipe.image = "docker.io/library/notes:1.2";
  return recipe;
}

// Brings both a mount and a secret, so adding this helper changes the Data and the Secrets lines
// at once.
Helper database_helper() {
  Helper helper;
  helper.service = "db";
  helper.image = "docker.io/library/postgres:16";
  helper.mounts = {Mount{"vantro-notes-db", "/var/lib/postgresql/data"}};
  helper.environment = {EnvEntry{"POSTGRES_PASSWORD", SecretValue{"DB_PASSWORD", 24}}};
  return helper;
}

TEST(RecipeSummary, MinimalRecipeHasFiveLines) {
  EXPECT_EQ(recipe_summary(minimal_recipe()),
            "Notes (Writing)\n"
            "  A small notebook in the browser.\n"
            "  Image:    docker.io/library/notes:1.2\n"
            "  Address:  http://127.0.0.1:35678/ (this computer only)\n"
            "  Data:     none is kept");
}

// DB_PASSWORD is used by the app and by the helper but is expected once. SESSION_KEY sits inside a
// template, which shows that secrets are found there too. The app's mounts come before the
// helper's.
TEST(RecipeSummary, NamesEverythingTheRecipeRunsInOrder) {
  Recipe recipe = minimal_recipe();
  recipe.fallback_image = "ghcr.io/notes/notes:1.2";
  recipe.open_path = "/home";
  recipe.mounts = {Mount{"vantro-notes-data", "/data"}, Mount{"vantro-notes-files", "/files"}};
  recipe.environment = {
      EnvEntry{"DB_PASSWORD", SecretValue{"DB_PASSWORD", 24}},
      EnvEntry{"URL", TemplateValue{{TextPart{"x"}, SecretValue{"SESSION_KEY", 32}}}},
  };
  recipe.helpers = {database_helper()};
  recipe.own_network = "vantro-notes";
  recipe.uses = {"ollama", "gitea"};
  recipe.starts_used = false;
  EXPECT_EQ(recipe_summary(recipe),
            "Notes (Writing)\n"
            "  A small notebook in the browser.\n"
            "  Image:    docker.io/library/notes:1.2\n"
            "  or from:  ghcr.io/notes/notes:1.2\n"
            "  Helper:   db, from docker.io/library/postgres:16 (only this app reaches it)\n"
            "  Address:  http://127.0.0.1:35678/home (this computer only)\n"
            "  Data:     vantro-notes-data, inside the app at /data\n"
            "  Data:     vantro-notes-files, inside the app at /files\n"
            "  Data:     vantro-notes-db, inside db at /var/lib/postgresql/data\n"
            "  Network:  vantro-notes (an app whose recipe names it reaches this one there)\n"
            "  Reaches:  the app \"ollama\", over its network vantro-ollama, once it runs\n"
            "  Reaches:  the app \"gitea\", over its network vantro-gitea, once it runs\n"
            "  Secrets:  DB_PASSWORD, SESSION_KEY (made on this computer at the first start)");
}

// The app itself has no mounts here, so the fallback line must be held back by the helper's mount.
TEST(RecipeSummary, HelperDataAloneMeansDataIsKept) {
  Recipe recipe = minimal_recipe();
  recipe.helpers = {database_helper()};
  const std::string summary = recipe_summary(recipe);
  EXPECT_NE(summary.find("  Data:     vantro-notes-db, inside db at /var/lib/postgresql/data\n"),
            std::string::npos);
  EXPECT_EQ(summary.find("none is kept"), std::string::npos);
  EXPECT_NE(summary.find("\n  Secrets:  DB_PASSWORD (made on this computer at the first start)"),
            std::string::npos);
}

TEST(RecipeSummary, ReachesEndsWithTheNetworkWhenTheUsedAppIsStarted) {
  Recipe recipe = minimal_recipe();
  // starts_used is left at its default, which must be true for the line to end without ", once it
  // runs".
  recipe.uses = {"ollama"};
  const std::string summary = recipe_summary(recipe);
  // Without secrets the Reaches line is the last one, so the text after the final line feed is the
  // line under test.
  const std::string last_line = summary.substr(summary.rfind('\n') + 1);
  EXPECT_EQ(last_line, "  Reaches:  the app \"ollama\", over its network vantro-ollama");
}

}  // namespace
}  // namespace velmo
