// The catalogue: the built-in recipes exactly as described, which added recipe files are used
// and why the others are not, the checks between apps, keeping recipes and their sources.
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "catalogue/builtin_recipes.h"
#include "catalogue/recipe_store.h"
#include "recipe/recipe_check.h"
#include "site.h"
#include "support/temp_folder.h"
#include "support/system_texts.h"

namespace velmo {
namespace {

using testing::read_text;
using testing::TempFolder;

// One line per environment entry: the key and how its value was classified.
struct EnvDescriber {
  // std::visit picks one of these overloads by the type the value holds. An alternative of the
  // variant that no overload accepts stops the build, so a new kind of value has to be described
  // here too.
  std::string operator()(const FixedValue& v) const { return "fixed " + v.text; }
  std::string operator()(const PortTextValue& v) const { return "port " + v.prefix + "|" + v.suffix; }
  std::string operator()(const SettingValue& v) const { return "setting " + v.name + " " + v.default_text; }
  // A secret is described by its name and length, since a recipe holds no value for it: "secret
  // N8N_ENCRYPTION_KEY 32".
  std::string operator()(const SecretValue& v) const {
    return "secret " + v.name + " " + std::to_string(v.length);
  }
  // The template's content is left out. None of the expected built-in lists has such an entry, so
  // an unexpected one still shows up as a difference.
  std::string operator()(const TemplateValue&) const { return "template"; }
};

// Keeps the order of the entries, so comparing the lines also checks the order in which the recipe
// gives its environment.
std::vector<std::string> describe(const std::vector<EnvEntry>& environment) {
  std::vector<std::string> lines;
  for (const EnvEntry& entry : environment) lines.push_back(entry.key + ": " + std::visit(EnvDescriber{}, entry.value));
  return lines;
}

// One line per mount, the volume name and then the path inside the container, in recipe order:
// "vantro-gitea-config at /etc/gitea".
std::vector<std::string> describe(const std::vector<Mount>& mounts) {
  std::vector<std::string> lines;
  for (const Mount& mount : mounts) lines.push_back(mount.volume + " at " + mount.path);
  return lines;
}

// The fields are filled by position in expected_builtins, so their order here must match the rows
// there. Two neighbouring fields of the same type, such as port and inside_port, could be swapped
// without the compiler noticing.
struct Expected {
  std::string id, name, category, summary;
  std::uint16_t port, inside_port;
  std::string ready, image;
  std::optional<std::string> fallback_image;
  std::string lesson;
  std::uint32_t disk_mb;
  bool starts_used;
  std::vector<std::string> mounts;
  std::optional<std::string> own_network;
  std::vector<std::string> uses;
  std::vector<std::string> environment;
  std::string settings_template;
};

// The first line shared by the four settings templates. Templates are compared as whole strings,
// so the wording and the line end both count.
std::string settings_head(const std::string& name) {
  return "# Settings of " + name + ". The Velmo reads this file when it starts the app.\n";
}

// The rows stand in catalogue order, because the test compares them with the built-in recipes
// index by index. In the settings templates the port comes first, a secret has an empty value and
// a setting has its default; fixed values do not appear. For Open WebUI the secret comes before
// the setting although its environment has them the other way round.
std::vector<Expected> expected_builtins() {
  return {
      {"n8n", "n8n", "Automation", "Build dependable workflows that connect your tools and data.", 35678, 5678,
       "/", site::kDockerHub + "/n8nio/n8n:2.40.7", site::kN8nRegistry + "/n8nio/n8n:2.40.7",
       site::kCourseSite + "/books/T05-L01", 1200, false,
       {"vantro-n8n-data at /home/node/.n8n"}, std::nullopt, {"ollama"},
       {"N8N_HOST: fixed localhost", "N8N_PORT: fixed 5678", "N8N_PROTOCOL: fixed http",
        "N8N_SECURE_COOKIE: fixed false", "N8N_WEBHOOK_URL: port http://localhost:|/",
        "N8N_ENCRYPTION_KEY: secret N8N_ENCRYPTION_KEY 32",
        "GENERIC_TIMEZONE: setting GENERIC_TIMEZONE Europe/Berlin", "N8N_DIAGNOSTICS_ENABLED: fixed false",
        "N8N_VERSION_NOTIFICATIONS_ENABLED: fixed false", "N8N_PERSONALIZATION_ENABLED: fixed false"},
       settings_head("n8n") + "VANTRO_PORT=35678\nN8N_ENCRYPTION_KEY=\nGENERIC_TIMEZONE=Europe/Berlin\n"},
      {"gitea", "Gitea", "Git server", "Host local Git repositories and collaborate through a browser interface.",
       33009, 3000, "/api/healthz", site::kGiteaRegistry + "/gitea:1.27.3-rootless", std::nullopt,
       site::kCourseSite + "/books/T03-L04", 200, true,
       {"vantro-gitea-data at /var/lib/gitea", "vantro-gitea-config at /etc/gitea"}, std::nullopt, {},
       {"GITEA__database__DB_TYPE: fixed sqlite3", "GITEA__database__PATH: fixed /var/lib/gitea/gitea.db",
        "GITEA__server__ROOT_URL: port http://127.0.0.1:|/", "GITEA__server__DISABLE_SSH: fixed true",
        "GITEA__service__DEFAULT_PRIVATE: fixed false", "GITEA__service__FORCE_PRIVATE: fixed false",
        "GITEA__service__DISABLE_REGISTRATION: fixed true"},
       settings_head("Gitea") + "VANTRO_PORT=33009\n"},
      {"open-webui", "Open WebUI", "AI workspace",
       "Chat with language models that run on your own computer, through Ollama.", 33000, 8080, "/health",
       site::kGithubRegistry + "/open-webui/open-webui:v0.11.4", std::nullopt,
       site::kCourseSite + "/books/T02-L04", 5600, true,
       {"vantro-open-webui-data at /app/backend/data"}, std::nullopt, {"ollama"},
       {"OLLAMA_BASE_URL: setting OLLAMA_BASE_URL http://vantro-ollama:11434",
        "WEBUI_SECRET_KEY: secret WEBUI_SECRET_KEY 32"},
       settings_head("Open WebUI") +
           "VANTRO_PORT=33000\nWEBUI_SECRET_KEY=\nOLLAMA_BASE_URL=http://vantro-ollama:11434\n"},
      {"ollama", "Ollama", "Local models", "Runs language models on your own computer, for apps such as Open WebUI.",
       31434, 11434, "/api/version", site::kDockerHub + "/ollama/ollama:0.40.2", std::nullopt,
       site::kCourseSite + "/books/T11-L01", 4700, true,
       {"vantro-ollama-data at /root/.ollama"}, "vantro-ollama", {},
       {"OLLAMA_HOST: fixed 0.0.0.0:11434", "OLLAMA_NO_CLOUD: fixed 1"},
       settings_head("Ollama") + "VANTRO_PORT=31434\n"},
  };
}

// Compares the fields one by one instead of whole recipes, so a failure names the field that
// differs.
TEST(BuiltinRecipes, AreTheFourDescribedApps) {
  const std::vector<Recipe>& recipes = builtin_recipes();
  const std::vector<Expected> expected = expected_builtins();
  // Must stop the test when it fails: the loop below indexes recipes by the length of expected and
  // would read past the end of a shorter list.
  ASSERT_EQ(recipes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Recipe& r = recipes[i];
    const Expected& e = expected[i];
    // Adds the app's id to the failures inside the loop, which would otherwise give only the
    // values that differ.
    SCOPED_TRACE(e.id);
    EXPECT_EQ(r.id, e.id);
    EXPECT_EQ(r.name, e.name);
    EXPECT_EQ(r.category, e.category);
    EXPECT_EQ(r.summary, e.summary);
    EXPECT_EQ(r.port, e.port);
    EXPECT_EQ(r.inside_port, e.inside_port);
    EXPECT_EQ(r.ready_path, e.ready);
    // The same for all four apps, even where the ready path is another one, such as "/api/healthz"
    // for Gitea; that is why it is not a field of Expected.
    EXPECT_EQ(r.open_path, "/");
    EXPECT_EQ(r.lesson, e.lesson);
    EXPECT_EQ(r.image, e.image);
    EXPECT_EQ(r.fallback_image, e.fallback_image);
    EXPECT_EQ(r.disk_mb, e.disk_mb);
    EXPECT_EQ(r.starts_used, e.starts_used);
    EXPECT_TRUE(r.built_in);
    EXPECT_EQ(r.source, std::nullopt);
    // The container name follows from the id: "open-webui" gives "vantro-open-webui".
    EXPECT_EQ(r.container, "vantro-" + e.id);
    EXPECT_TRUE(r.command.empty());
    EXPECT_EQ(describe(r.environment), e.environment);
    EXPECT_EQ(describe(r.mounts), e.mounts);
    EXPECT_EQ(r.own_network, e.own_network);
    EXPECT_EQ(r.uses, e.uses);
    EXPECT_TRUE(r.helpers.empty());
    EXPECT_EQ(r.settings_template, e.settings_template);
  }
}

TEST(BuiltinRecipes, AreCheckedOnceAndSharedAcrossThreads) {
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never moves; no lock is needed.
  std::vector<const std::vector<Recipe>*> seen(4);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while threads may still be
  // starting; seen is captured by reference and outlives them.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &builtin_recipes(); });
  // Joining comes before reading: it makes the pointers written by the threads visible here.
  for (std::thread& thread : threads) thread.join();
  // Compares addresses, not contents: equal recipes in separate copies would fail.
  for (const auto* recipes : seen) EXPECT_EQ(recipes, &builtin_recipes());
}

// A broken built-in recipe is a fault of the build; the library hands it back as a value
// for the program's entry to report, and never ends the process itself.
TEST(BuiltinRecipes, AFailingCheckIsAFailureValue) {
  // The function returns the texts by value, so breaking one here leaves the build's own recipes
  // as they are.
  std::vector<std::string> texts = builtin_recipe_texts();
  // Index 1 is Gitea. The n8n text before it still passes, so this is the first failure and the
  // one reported.
  texts[1] = "services: {}\n";
  const Result<std::vector<Recipe>> checked = check_builtin_recipes(texts);
  ASSERT_FALSE(checked);
  // The reason is taken from check_recipe on the same text, so this test fixes only the prefix and
  // not the wording of the parser.
  EXPECT_EQ(checked.message(), "built-in recipe: " + check_recipe(texts[1]).message());
  // The failed check of the changed texts must leave the shared result untouched.
  ASSERT_TRUE(builtin_recipes_checked());
  // builtin_recipes hands out the very vector held in the checked result, not a copy of it.
  EXPECT_EQ(&*builtin_recipes_checked(), &builtin_recipes());
}

TEST(BuiltinRecipes, TextsAreOrdinaryRecipesThatPassTheCatalogueChecks) {
  // Each built-in passes check_against the others, as an added recipe would.
  const std::vector<std::string> texts = builtin_recipe_texts();
  // Without this, an empty list of texts would pass the loop below without checking anything.
  ASSERT_EQ(texts.size(), 4u);
  // Grows as the loop runs, so each text is checked against those before it: n8n against none,
  // Ollama against three.
  std::vector<Recipe> others;
  for (const std::string& text : texts) {
    Result<CheckedRecipe> checked = check_against(text, others);
    ASSERT_TRUE(checked) << checked.message();
    // Needed beside the check above: a recipe that comes from check_against is not marked as built
    // in, so a repeated id would count as a replacement and not as a failure.
    EXPECT_FALSE(checked->replaces);
    others.push_back(checked->recipe);
  }
}

// A small format-1 recipe; volumes and helpers are added where a case needs them.
std::string recipe_text(const std::string& id, int port, const std::string& volume_name = "") {
  // The service is called "app" whatever the id is. The host port is written as a variable; its
  // number stands in the x-velmo block at the end.
  std::string text = "services:\n  app:\n    image: docker.io/library/busybox:1.36\n"
                     "    ports:\n      - 127.0.0.1:${VANTRO_PORT}:8080\n";
  // With no volume name the text has neither a mount nor a volumes block, so the recipe claims
  // just its id, port and container.
  if (!volume_name.empty()) {
    text += "    volumes:\n      - data:/data\nvolumes:\n  data:\n    name: " + volume_name + "\n";
  }
  // Ends with a line break, so a test can append "#" and more text as a comment line without
  // changing the recipe's meaning. The app's name is "App " and the id, which the expected
  // messages rely on.
  return text + "x-velmo:\n  format: 1\n  id: " + id + "\n  name: App " + id +
         "\n  category: Tools\n  summary: A test app.\n  port: " + std::to_string(port) + "\n  ready: /\n";
}

// Format 2: the app and one helper, so the helper's container is "vantro-{id}-{helper}".
std::string recipe_with_helper(const std::string& id, int port, const std::string& helper) {
  // Here the app's service is named after the id and the helper's service follows it. The id "abc"
  // with the helper "def" therefore claims the container "vantro-abc-def".
  return "services:\n  " + id + ":\n    image: docker.io/library/busybox:1.36\n"
         "    ports:\n      - 127.0.0.1:${VANTRO_PORT}:8080\n  " + helper +
         ":\n    image: docker.io/library/redis:7.2\n"
         "x-velmo:\n  format: 2\n  id: " + id + "\n  name: App " + id +
         "\n  category: Tools\n  summary: A test app.\n  port: " + std::to_string(port) + "\n  ready: /\n";
}

// The built-in recipes followed by the given ones, each checked against the list so far. The ids
// must differ: a text that replaces an earlier one would be appended beside it, not put in its
// place.
std::vector<Recipe> with_added(const std::vector<std::string>& texts) {
  std::vector<Recipe> list = builtin_recipes();
  for (const std::string& text : texts) {
    Result<CheckedRecipe> checked = check_against(text, list);
    if (!checked) {
      // ADD_FAILURE is used because the ASSERT macros return without a value and so do not compile
      // in a function that returns one. The test is marked as failed and the bad text is skipped,
      // since there is no recipe to add.
      ADD_FAILURE() << checked.message();
      continue;
    }
    list.push_back(checked->recipe);
  }
  return list;
}

TEST(CheckAgainst, RefusesWhatAnotherAppClaims) {
  // The id "abc-def" is chosen for the clash between names: its container "vantro-abc-def" is also
  // what the app "abc" with a helper "def" would get.
  const std::vector<Recipe> list = with_added({recipe_text("tool", 40000, "vantro-tool-data"),
                                               recipe_text("abc-def", 40001, "vantro-abc-def-x")});
  // Each recipe clashes in one way only. Port 40100, for instance, belongs to no app of the list,
  // so the cases that use it can fail only for their id, container, volume or size. The last two
  // fail before other apps are looked at.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {recipe_text("n8n", 40100), "The id \"n8n\" belongs to n8n, which is built in. Choose another id."},
      {recipe_text("mine", 33000), "Port 33000 is the port of Open WebUI. Choose another one."},
      {recipe_text("mine", 40000), "Port 40000 is the port of App tool. Choose another one."},
      {recipe_with_helper("abc", 40100, "def"),
       "The container \"vantro-abc-def\" would also be a container of App abc-def. Choose another id, or "
       "another name for the helper."},
      {recipe_text("abc", 40100, "vantro-abc-def-x"),
       "The volume \"vantro-abc-def-x\" is a volume of App abc-def. Choose another id, or another name for "
       "the volume."},
      {recipe_text("mine", 40100) + "#" + std::string(65536, '-'), "This is too large to be a recipe."},
      {"services: {}\n", "Line 1: a value that starts with \"{\" is not understood; put text in quotes."},
  };
  for (const auto& c : cases) {
    Result<CheckedRecipe> checked = check_against(c.text, list);
    // The expected message is printed on failure to tell which case of the loop it was.
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.message(), c.message);
  }
}

// The refusal is the one the first conflicting app in list order gives, whatever the kind;
// within one app the port comes before the containers, and those before the volumes.
TEST(CheckAgainst, NamesTheFirstAppInListOrderThatConflicts) {
  // The app "qr" with the helper "st" claims the container "vantro-qr-st" and the volume
  // "vantro-qr-st-v". A later app with the id "qr-st" can thus clash with it in both at once.
  const std::string helper_and_volume =
      "services:\n  qr:\n    image: docker.io/library/busybox:1.36\n    ports:\n"
      "      - 127.0.0.1:${VANTRO_PORT}:8080\n    volumes:\n      - data:/data\n"
      "  st:\n    image: docker.io/library/redis:7.2\nvolumes:\n  data:\n    name: vantro-qr-st-v\n"
      "x-velmo:\n  format: 2\n  id: qr\n  name: App qr\n  category: Tools\n  summary: A test app.\n"
      "  port: 40002\n  ready: /\n";
  // The order matters: "ab-cd" is at index 4, "zz" at 5 and "qr" at 6, after the four built-in
  // apps.
  const std::vector<Recipe> list =
      with_added({recipe_text("ab-cd", 40000, "vantro-ab-cd-x"), recipe_text("zz", 40001), helper_and_volume});
  // Four built-in and three added recipes. with_added leaves out a refused text, which would make
  // the cases below test a different list.
  ASSERT_EQ(list.size(), 7u);
  // Each recipe conflicts in two ways, and the message shows which one wins. In the first case the
  // volume belongs to index 4 and port 40001 to index 5, so the volume is named although ports
  // come first within one app.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      // The volume of the earlier app comes before the port of the later one.
      {recipe_text("ab", 40001, "vantro-ab-cd-x"),
       "The volume \"vantro-ab-cd-x\" is a volume of App ab-cd. Choose another id, or another name for the "
       "volume."},
      // A built-in app's port comes before anything an added app claims.
      {recipe_text("ab", 33009, "vantro-ab-cd-x"), "Port 33009 is the port of Gitea. Choose another one."},
      // One app claims both the port and the volume: the port is named.
      {recipe_text("ab", 40000, "vantro-ab-cd-x"), "Port 40000 is the port of App ab-cd. Choose another one."},
      // One app claims both the container and the volume: the container is named.
      {recipe_text("qr-st", 40100, "vantro-qr-st-v"),
       "The container \"vantro-qr-st\" would also be a container of App qr. Choose another id, or another "
       "name for the helper."},
  };
  for (const auto& c : cases) {
    Result<CheckedRecipe> checked = check_against(c.text, list);
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.message(), c.message);
  }
}

TEST(CheckAgainst, SameIdAsAnAddedAppReplacesItEvenWithItsPort) {
  const std::vector<Recipe> list = with_added({recipe_text("tool", 40000, "vantro-tool-data")});
  // The same text again: the port and the volume are already claimed, but by the app being
  // replaced, so they do not count as conflicts.
  Result<CheckedRecipe> checked = check_against(recipe_text("tool", 40000, "vantro-tool-data"), list);
  ASSERT_TRUE(checked) << checked.message();
  EXPECT_TRUE(checked->replaces);
  EXPECT_FALSE(checked->recipe.built_in);

  // The counterpart: an id and a port that are new to the list pass without the replaces flag.
  Result<CheckedRecipe> fresh = check_against(recipe_text("new", 40002), list);
  ASSERT_TRUE(fresh) << fresh.message();
  EXPECT_FALSE(fresh->replaces);
}

TEST(CheckAgainst, TakesATextOfExactly65536Bytes) {
  std::string text = recipe_text("mine", 40100) + "#";
  // Fills the comment line up to the limit. The size check refuses only what is greater than
  // 65536, so this length is the largest one that passes.
  text += std::string(65536 - text.size(), '-');
  ASSERT_EQ(text.size(), 65536u);
  EXPECT_TRUE(check_against(text, builtin_recipes()));
}

// GoogleTest makes a new fixture object for each test, so each has its own folder and no recipe
// file carries over.
class LoadCatalogueTest : public ::testing::Test {
 protected:
  // Writes the file directly instead of through keep_recipe, so a test can choose a file name that
  // differs from the id and content that would be refused.
  void add_file(const std::string& name, std::string_view text) { home.write("recipes/" + name, text); }
  // Keeps catalogue order, so comparing the result checks both which recipes are used and where
  // they stand.
  std::vector<std::string> ids(const Catalogue& catalogue) {
    std::vector<std::string> list;
    for (const Recipe& recipe : catalogue.recipes) list.push_back(recipe.id);
    return list;
  }
  TempFolder home;
};

TEST_F(LoadCatalogueTest, WithoutAddedRecipesHoldsTheBuiltInOnes) {
  // Nothing has created the recipes folder at this point; its absence must not give a warning.
  const Catalogue catalogue = load_catalogue(home.path());
  EXPECT_EQ(ids(catalogue), (std::vector<std::string>{"n8n", "gitea", "open-webui", "ollama"}));
  EXPECT_TRUE(catalogue.warnings.empty());
}

TEST_F(LoadCatalogueTest, AddedRecipesFollowInFileNameOrder) {
  // Written in the opposite order of the names, so the order of creation cannot pass for the order
  // expected below.
  add_file("b.yaml", recipe_text("second", 40002));
  add_file("a.yaml", recipe_text("first", 40001));
  const Catalogue catalogue = load_catalogue(home.path());
  EXPECT_EQ(ids(catalogue), (std::vector<std::string>{"n8n", "gitea", "open-webui", "ollama", "first", "second"}));
  EXPECT_TRUE(catalogue.warnings.empty());
  // Index 4 is the first recipe after the four built-in ones.
  EXPECT_FALSE(catalogue.recipes[4].built_in);
  EXPECT_EQ(catalogue.recipes[4].source, std::nullopt);
}

TEST_F(LoadCatalogueTest, FilesThatCannotBeUsedBecomeWarnings) {
  add_file("B.yaml", recipe_text("tool", 40001));  // "B" sorts before "a": this one is used
  // Has a port of its own, so the repeated id is the only reason to refuse it. Within a loaded
  // folder a second file with the same id does not replace the first, unlike in check_against.
  add_file("a.yaml", recipe_text("tool", 40002));
  add_file("mine.yaml", recipe_text("n8n", 40003));
  add_file("port.yaml", recipe_text("port", 33000));
  add_file("large.yaml", recipe_text("large", 40004) + "#" + std::string(65536, '-'));
  // The byte E9 followed by a line break is not valid UTF-8. It stands in a comment, yet the whole
  // file is refused.
  add_file("latin1.yaml", recipe_text("latin", 40005) + "# caf\xe9\n");
  add_file("broken.yaml", "services:\n");
  const Catalogue catalogue = load_catalogue(home.path());

  EXPECT_EQ(ids(catalogue), (std::vector<std::string>{"n8n", "gitea", "open-webui", "ollama", "tool"}));
  // The warnings come in file name order, not in the order of the add_file calls. The one for
  // large.yaml begins with "it is" and not "This is": the file is refused while being read, before
  // the size check of the catalogue.
  const std::vector<std::string> expected{
      "The recipe a.yaml is not used: the id \"tool\" is in another file too.",
      "The recipe broken.yaml is not used: The file has no \"x-velmo\" block. It tells the Velmo the app's "
      "name, its port and how to see that it is ready.",
      "The recipe large.yaml is not used: it is too large to be a recipe.",
      "The recipe latin1.yaml is not used: stream did not contain valid UTF-8",
      "The recipe mine.yaml is not used: The id \"n8n\" belongs to n8n, which is built in. Choose another id.",
      "The recipe port.yaml is not used: Port 33000 is the port of Open WebUI. Choose another one.",
  };
  EXPECT_EQ(catalogue.warnings, expected);
}

// A folder large enough to be read by several threads gives what reading file after file
// gives: the recipes in file-name order, each checked against the ones before it.
TEST_F(LoadCatalogueTest, ALargeFolderKeepsFileOrder) {
  std::vector<std::string> expected_ids{"n8n", "gitea", "open-webui", "ollama"};
  std::vector<std::string> expected_warnings;
  // Sixty files are above the 32 from which load_catalogue starts helper threads. Of each twenty
  // files one repeats a port and one repeats an id: 7, 27 and 47, and 13, 33 and 53. The other 54
  // are used.
  for (int n = 0; n < 60; ++n) {
    // The leading zero makes the order of the names that of the numbers; without it "r10" would
    // come before "r2".
    const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
    const std::string file = "r" + number + ".yaml";
    if (n % 20 == 7) {
      add_file(file, recipe_text("app-" + number, 41000 + n - 1));  // the port of the file before
      // For n = 7 the port is 41006, already claimed by app-06 from the file before, so the
      // message names that app. The number of the earlier app needs its own leading zero.
      expected_warnings.push_back("The recipe " + file + " is not used: Port " + std::to_string(41000 + n - 1) +
                                  " is the port of App app-" + (n - 1 < 10 ? "0" : "") + std::to_string(n - 1) +
                                  ". Choose another one.");
    } else if (n % 20 == 13) {
      // Ports from 42000 up are used by no other file here, so only the id taken by r00.yaml can
      // be the reason.
      add_file(file, recipe_text("app-00", 42000 + n));
      expected_warnings.push_back("The recipe " + file + " is not used: the id \"app-00\" is in another file too.");
    } else {
      add_file(file, recipe_text("app-" + number, 41000 + n));
      expected_ids.push_back("app-" + number);
    }
  }
  const Catalogue catalogue = load_catalogue(home.path());
  EXPECT_EQ(ids(catalogue), expected_ids);
  // Threads may finish the files in any order; the warnings must still come as 07, 13, 27, 33, 47,
  // 53.
  EXPECT_EQ(catalogue.warnings, expected_warnings);
}

TEST_F(LoadCatalogueTest, OnlyYamlFilesAreReadAndOthersGiveNoWarning) {
  // All five recipes are valid and differ in id and port, so a file read by mistake would appear
  // among the ids. Only the last name has something before a final ".yaml".
  add_file("other.yml", recipe_text("other", 40001));
  add_file("plain", recipe_text("plain", 40002));
  add_file(".yaml", recipe_text("hidden", 40003));
  add_file("tool.yaml.new", recipe_text("temp", 40004));
  add_file("other.yml.yaml", recipe_text("used", 40005));
  const Catalogue catalogue = load_catalogue(home.path());
  EXPECT_EQ(ids(catalogue), (std::vector<std::string>{"n8n", "gitea", "open-webui", "ollama", "used"}));
  EXPECT_TRUE(catalogue.warnings.empty());
}

TEST_F(LoadCatalogueTest, SourceHoldsOnlyWhileTheRecipeFileIsUnchanged) {
  const std::string text = recipe_text("tool", 40001);
  add_file("tool.yaml", text);
  // The source is recorded together with the text it belongs to; loading compares that with the
  // text then in the file.
  ASSERT_TRUE(record_source(home.path(), "tool", "https://shelf.test/tool.yaml", text));
  // The added recipe is the last one, since the built-in ones come first.
  EXPECT_EQ(load_catalogue(home.path()).recipes.back().source, "https://shelf.test/tool.yaml");

  // The same text with CR LF line ends has the same digest.
  std::string crlf;
  // Puts a CR before each line feed and copies the other characters as they are.
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  add_file("tool.yaml", crlf);
  EXPECT_EQ(load_catalogue(home.path()).recipes.back().source, "https://shelf.test/tool.yaml");

  // Only a comment is added, so the recipe itself means the same. The text has changed, though,
  // and that is enough to drop the source while the recipe stays in use.
  add_file("tool.yaml", text + "# edited by hand\n");
  const Catalogue edited = load_catalogue(home.path());
  EXPECT_EQ(edited.recipes.back().id, "tool");
  EXPECT_EQ(edited.recipes.back().source, std::nullopt);
}

TEST(FindApp, NamesEveryAppOfTheList) {
  // Looked up by id and checked by name, which differ here in the capital letter.
  EXPECT_EQ(find_app(builtin_recipes(), "gitea")->name, "Gitea");
  const Result<Recipe> unknown = find_app(builtin_recipes(), "nope");
  ASSERT_FALSE(unknown);
  // The ids are listed in the order of the list passed in, not sorted.
  EXPECT_EQ(unknown.message(), "Unknown app \"nope\". Choose: n8n, gitea, open-webui, ollama.");
}

class KeepRecipeTest : public ::testing::Test {
 protected:
  TempFolder home;
};

TEST_F(KeepRecipeTest, WritesTheTextUnchangedUnderItsId) {
  // The added line ends with CR LF while the others end with LF, so any conversion of line ends
  // would show in the comparison with the file.
  const std::string text = recipe_text("tool", 40001) + "# kept as written\r\n";
  Result<CheckedRecipe> kept = keep_recipe(home.path(), text);
  ASSERT_TRUE(kept) << kept.message();
  EXPECT_EQ(kept->recipe.id, "tool");
  EXPECT_FALSE(kept->replaces);
  EXPECT_EQ(kept->recipe.source, std::nullopt);
  EXPECT_EQ(read_text(home.path() / "recipes" / "tool.yaml"), text);
  // Reads the written file back the way the program does, which shows that its name and place are
  // what load_catalogue looks for.
  EXPECT_EQ(load_catalogue(home.path()).recipes.back().id, "tool");
}

TEST_F(KeepRecipeTest, ReplacesAnAddedRecipeWithTheSameId) {
  ASSERT_TRUE(keep_recipe(home.path(), recipe_text("tool", 40001)));
  // keep_recipe loads the catalogue afresh, so it finds the file written by the first call and
  // sees this id as that of an added app.
  Result<CheckedRecipe> again = keep_recipe(home.path(), recipe_text("tool", 40009));
  ASSERT_TRUE(again) << again.message();
  EXPECT_TRUE(again->replaces);
  // The file is named after the id, so the new text takes the place of the old one and the former
  // port is free again.
  EXPECT_EQ(read_text(home.path() / "recipes" / "tool.yaml"), recipe_text("tool", 40009));
}

TEST_F(KeepRecipeTest, WritesNothingWhenTheCheckFails) {
  const Result<CheckedRecipe> kept = keep_recipe(home.path(), recipe_text("tool", 31434));
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.message(), "Port 31434 is the port of Ollama. Choose another one.");
  // Not even the folder is created, because the check comes before anything is written.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes"));
}

TEST_F(KeepRecipeTest, NamesTheFolderThatCouldNotBeWritten) {
  // A plain file at the folder's path makes writing impossible. Loading still yields the built-in
  // recipes, so the check passes and the failure comes from the write.
  home.write("recipes", "a file where the folder belongs");
  const Result<CheckedRecipe> kept = keep_recipe(home.path(), recipe_text("tool", 40001));
  ASSERT_FALSE(kept);
  // The system's part of the message comes from a test helper, so only the wording around it and
  // the folder's path are fixed here.
  EXPECT_EQ(kept.message(),
            "The recipe could not be kept in " + (home.path() / "recipes").string() + ": " +
                                 testing::not_a_folder_text());
}

}  // namespace
}  // namespace velmo
