/*
 * Checks the manifests made from recipes in two ways: accepted recipes are compared with golden
 * files, refused ones with the exact message. A recipe comes from the built-in catalogue or from
 * the wiki text below, which check_recipe first turns into a Recipe. kube_manifests then gets that
 * recipe, a port, a settings text and options; its output goes to expect_golden, its failure
 * message to EXPECT_EQ.
 */
#include "containers/kube_manifests.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "catalogue/builtin_recipes.h"
#include "recipe/recipe_check.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

// An app with a helper that has a secret of its own and one it shares with the app.
const std::string kWithHelper = R"(services:
  wiki:
    image: registry.example/wiki:3.1
    command:
      - serve
      - --port
      - "8080"
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
    environment:
      DB_HOST: db
      DB_PASSWORD: ${DB_PASSWORD}
      DB_URL: postgres://wiki:${DB_PASSWORD}@db/wiki
      PUBLIC_URL: http://127.0.0.1:${VANTRO_PORT}/
    volumes:
      - files:/srv/files
    depends_on:
      - db
  db:
    image: registry.example/postgres:16
    environment:
      POSTGRES_PASSWORD: ${DB_PASSWORD}
    volumes:
      - db:/var/lib/postgresql/data
volumes:
  files:
    name: vantro-wiki-files
  db:
    name: vantro-wiki-db
x-velmo:
  format: 2
  id: wiki
  name: Wiki
  category: Notes
  summary: A wiki with its database.
  port: 34999
  ready: /health
  secrets:
    DB_PASSWORD: 16
)";

// The port agrees with the 34000 the tests pass beside it and differs from the wiki recipe's own
// 34999, so the two cannot be mistaken for each other in a golden file.
const std::string kSettings =
    "VANTRO_PORT=34000\nN8N_ENCRYPTION_KEY=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n"
    "DB_PASSWORD=0123456789abcdef0123456789abcdef\n";

std::string golden_path(const std::string& name) { return std::string(VELMO_TEST_DATA) + "/kube/" + name; }

// The golden file's text; VELMO_WRITE_GOLDEN=1 writes it anew from what was made.
void expect_golden(const std::string& name, const std::string& made) {
  // When writing, the comparison below reads back what was just written, so such a run does not
  // show that the manifests are right; the changed files have to be read. The stream is a
  // temporary, closed at the end of its statement and so before that read, and binary mode keeps
  // line feeds as they are on Windows.
  if (std::getenv("VELMO_WRITE_GOLDEN") != nullptr) {
    std::ofstream(golden_path(name), std::ios::binary) << made;
  }
  EXPECT_EQ(made, testing::read_text(golden_path(name))) << name;
}

// An unknown id gives a default Recipe, not a failure at this point.
Recipe builtin(const std::string& id) {
  for (const Recipe& recipe : builtin_recipes()) {
    if (recipe.id == id) return recipe;
  }
  return {};
}

TEST(KubeManifests, OfTheBuiltInAppsAndOfAnAppWithHelpers) {
  Result<Recipe> wiki = check_recipe(kWithHelper);
  ASSERT_TRUE(wiki.ok()) << wiki.message();
  struct Case {
    std::string file;
    Recipe recipe;
    KubeOptions options;
  };
  const Case cases[] = {
      {"n8n", builtin("n8n"), {}},
      {"gitea", builtin("gitea"), {}},
      {"ollama", builtin("ollama"), {false, "20Gi"}},
      {"wiki", *wiki, {}},
      {"wiki.cluster", *wiki, {true, "1Gi"}},
  };
  for (const Case& c : cases) {
    Result<KubeManifests> made = kube_manifests(c.recipe, 34000, kSettings, c.options);
    ASSERT_TRUE(made.ok()) << c.file << ": " << made.message();
    expect_golden(c.file + ".kube.yaml", made->kube_yaml);
    if (c.options.cluster) continue;  // the secrets do not depend on the options
    expect_golden(c.file + ".secret.yaml", made->secret_yaml);
    expect_golden(c.file + ".podman-secret.json", made->podman_secret_json);
  }
}

TEST(KubeManifests, RefuseNamesKubernetesCannotTakeAndSecretsTheSettingsLack) {
  Result<Recipe> wiki = check_recipe(kWithHelper);
  ASSERT_TRUE(wiki.ok());
  Recipe long_volume = *wiki;
  // 12 + 50 characters make 62, which would fit into 63; the "-kube" suffix brings the name to 67,
  // so the limit has to hold for the finished name.
  long_volume.mounts[0].volume = "vantro-wiki-" + std::string(50, 'f');
  Recipe underscore = *wiki;
  // With its suffix this name has 25 characters, so the underscore is the reason for the refusal,
  // not the length.
  underscore.mounts[0].volume = "vantro-wiki-my_files";
  const std::pair<Recipe, std::string> cases[] = {
      {long_volume, "\"vantro-wiki-" + std::string(50, 'f') +
                        "-kube\" cannot name a part of Wiki in Kubernetes, whose names are at most 63 small letters, "
                        "digits and \"-\"."},
      {underscore, "\"vantro-wiki-my_files-kube\" cannot name a part of Wiki in Kubernetes, whose names are at most 63 "
                   "small letters, digits and \"-\"."},
  };
  for (const auto& [recipe, message] : cases) {
    Result<KubeManifests> made = kube_manifests(recipe, 34000, kSettings, {});
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.message(), message);
  }
  // The port is there and the secret is not, so the message must name DB_PASSWORD.
  Result<KubeManifests> without_secret = kube_manifests(*wiki, 34000, "VANTRO_PORT=34000\n", {});
  ASSERT_FALSE(without_secret.ok());
  EXPECT_EQ(without_secret.message(), "The settings of Wiki have no DB_PASSWORD.");
}

}  // namespace
}  // namespace velmo
