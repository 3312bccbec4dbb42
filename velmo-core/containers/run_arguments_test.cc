/*
 * Pins the exact argument lists, digests and env file text that a recipe turns into, from recipes
 * built in memory, so no container runtime is needed. One recipe is the plain case with a single
 * container and no networks; the other has its own network, uses another app and brings three
 * helpers. A test either builds a whole app through app_run_arguments, or hands one spec to
 * build_run_arguments and varies a single input. The digests written out as text must stay equal
 * when the builder changes, because a new label on an unchanged recipe would make existing
 * containers look outdated.
 */
#include "containers/run_arguments.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/fnv1a.h"

namespace velmo {
namespace {

using Words = std::vector<std::string>;

// Sets no own network, used apps or helpers, so the lists expected from it hold no "--network"
// words. Tests that need other values extend or replace the environment of their own copy.
Recipe gitea() {
  Recipe r;
  r.id = "gitea";
  r.name = "Gitea";
  r.port = 33009;
  r.inside_port = 3000;
  r.container = "vantro-gitea";
  r.image = "docker.gitea.com/gitea:1.27.3-rootless";
  r.mounts = {{"vantro-gitea-data", "/var/lib/gitea"}, {"vantro-gitea-config", "/etc/gitea"}};
  r.environment = {
      {"GITEA__database__DB_TYPE", FixedValue{"sqlite3"}},
      {"GITEA__database__PATH", FixedValue{"/var/lib/gitea/gitea.db"}},
      {"GITEA__server__ROOT_URL", PortTextValue{"http://127.0.0.1:", "/"}},
      {"GITEA__server__DISABLE_SSH", FixedValue{"true"}},
      {"GITEA__service__DEFAULT_PRIVATE", FixedValue{"false"}},
      {"GITEA__service__FORCE_PRIVATE", FixedValue{"false"}},
      {"GITEA__service__DISABLE_REGISTRATION", FixedValue{"true"}},
  };
  return r;
}

// The container prefix is fixed to wiki, so the result only fits the recipe below. Mounts,
// environment and command stay empty until the caller fills them in.
Helper helper(const std::string& service, bool waits_for_app) {
  Helper h;
  h.service = service;
  h.container = "vantro-wiki-" + service;
  h.image = "docker.io/library/" + service + ":1.0";
  h.waits_for_app = waits_for_app;
  return h;
}

// An app that joins another app's network and has helpers on both sides of it.
Recipe wiki() {
  Recipe r;
  r.id = "wiki";
  r.name = "Wiki";
  r.port = 34000;
  r.inside_port = 8080;
  r.container = "vantro-wiki";
  r.image = "docker.io/library/wiki:2.5";
  r.own_network = "vantro-wiki";
  r.uses = {"ollama"};
  r.environment = {{"DB_HOST", FixedValue{"db"}}};
  Helper db = helper("db", false);
  db.mounts = {{"vantro-wiki-db", "/var/lib/db"}};
  // The only secret of this recipe sits in a helper that starts before the app, so a missing
  // DB_PASSWORD shows up at the very first container.
  db.environment = {{"DB_PASSWORD", SecretValue{"DB_PASSWORD", 16}}};
  Helper worker = helper("worker", true);
  worker.command = {"worker", "--queue", "main"};
  Helper cache = helper("cache", false);
  // The waiting helper stands between the two that do not wait, so the start order (db, cache,
  // app, worker) differs from the recipe order and a builder that merely kept the list's order
  // would fail.
  r.helpers = {db, worker, cache};
  return r;
}

bool has(const Words& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

TEST(RunArguments, GiteaGivesTheWholeListWithItsDigest) {
  Result<std::vector<RunArguments>> built = app_run_arguments(gitea(), 33009, "VANTRO_PORT=33009\n");
  ASSERT_TRUE(built.ok()) << built.message();
  ASSERT_EQ(built->size(), 1u);
  const RunArguments& run = built->front();
  const Words expected = {
      "run", "-d", "--name", "vantro-gitea", "--restart", "unless-stopped",
      "-p", "127.0.0.1:33009:3000",
      "-v", "vantro-gitea-data:/var/lib/gitea", "-v", "vantro-gitea-config:/etc/gitea",
      "-e", "GITEA__database__DB_TYPE=sqlite3",
      "-e", "GITEA__database__PATH=/var/lib/gitea/gitea.db",
      "-e", "GITEA__server__ROOT_URL=http://127.0.0.1:33009/",
      "-e", "GITEA__server__DISABLE_SSH=true",
      "-e", "GITEA__service__DEFAULT_PRIVATE=false",
      "-e", "GITEA__service__FORCE_PRIVATE=false",
      "-e", "GITEA__service__DISABLE_REGISTRATION=true",
      "--label", "vantro.app=gitea", "--label", "vantro.recipe=6260cea79cc9181b",
      "docker.gitea.com/gitea:1.27.3-rootless"};
  EXPECT_EQ(run.args, expected);
  // The same digest on every computer: FNV-1a over the arguments before the labels.
  EXPECT_EQ(run.recipe_label, "6260cea79cc9181b");
  EXPECT_EQ(run.container, "vantro-gitea");
  EXPECT_FALSE(run.helper.has_value());
  EXPECT_TRUE(run.secret_env.empty());
  // With nothing to join, there must be no network to create beforehand either; the list and the
  // "run" words have to agree on this.
  EXPECT_TRUE(networks_to_ensure(gitea()).empty());
  EXPECT_FALSE(private_network(gitea()).has_value());
}

TEST(RunArguments, HelpersComeAroundTheAppAndMeetOnThePrivateNetwork) {
  const Recipe recipe = wiki();
  EXPECT_EQ(private_network(recipe), "vantro-wiki_default");
  EXPECT_EQ(networks_to_ensure(recipe), (Words{"vantro-wiki", "vantro-ollama", "vantro-wiki_default"}));

  Result<std::vector<RunArguments>> built = app_run_arguments(recipe, 34000, "DB_PASSWORD=s3cr3t\n");
  ASSERT_TRUE(built.ok()) << built.message();
  Words order;
  for (const RunArguments& run : *built) order.push_back(run.container);
  // Helpers that do not wait for the app first, in helper order; those that wait last.
  EXPECT_EQ(order, (Words{"vantro-wiki-db", "vantro-wiki-cache", "vantro-wiki", "vantro-wiki-worker"}));

  const RunArguments& db = (*built)[0];
  EXPECT_EQ(db.helper, "db");
  // DB_PASSWORD appears nowhere in these words, not even by name; it is left to secret_env.
  EXPECT_EQ(db.args, (Words{"run", "-d", "--name", "vantro-wiki-db", "--restart", "unless-stopped",
                            "--network", "vantro-wiki_default", "--network-alias", "db",
                            "-v", "vantro-wiki-db:/var/lib/db",
                            "--label", "vantro.app=wiki", "--label", "vantro.recipe=" + db.recipe_label,
                            "docker.io/library/db:1.0"}));
  // The two extra words go in at index 12, after the mount and before the labels. Options must
  // precede the image, since the runtime hands whatever follows the image to the container as its
  // command.
  EXPECT_EQ(arguments_with_env_file(db, "/run/x/env"),
            (Words{"run", "-d", "--name", "vantro-wiki-db", "--restart", "unless-stopped",
                   "--network", "vantro-wiki_default", "--network-alias", "db",
                   "-v", "vantro-wiki-db:/var/lib/db", "--env-file", "/run/x/env",
                   "--label", "vantro.app=wiki", "--label", "vantro.recipe=" + db.recipe_label,
                   "docker.io/library/db:1.0"}));
  // The digest still sees "-e DB_PASSWORD", as before the secrets moved into an env file, so
  // containers made then are not made anew.
  EXPECT_EQ(db.recipe_label, "e0920a0fcada6355");

  const RunArguments& app = (*built)[2];
  EXPECT_FALSE(app.helper.has_value());
  // The alias follows the private network, the last one named, and is the service name by which
  // the helpers reach the app. Only the app carries "-p"; the helpers are reached over the
  // network.
  EXPECT_EQ(app.args, (Words{"run", "-d", "--name", "vantro-wiki", "--restart", "unless-stopped",
                             "--network", "vantro-wiki", "--network", "vantro-ollama",
                             "--network", "vantro-wiki_default", "--network-alias", "wiki",
                             "-p", "127.0.0.1:34000:8080", "-e", "DB_HOST=db",
                             "--label", "vantro.app=wiki", "--label", "vantro.recipe=" + app.recipe_label,
                             "docker.io/library/wiki:2.5"}));

  const RunArguments& worker = (*built)[3];
  EXPECT_FALSE(has(worker.args, "-p"));
  // The image and its three command words are the last four arguments, which also shows that
  // nothing is appended after the command.
  const Words tail(worker.args.end() - 4, worker.args.end());
  EXPECT_EQ(tail, (Words{"docker.io/library/worker:1.0", "worker", "--queue", "main"}));
}

TEST(RunArguments, TheCommandEntersTheDigestButTheLabelsDoNot) {
  Recipe recipe = wiki();
  // The worker has a command and no secret. Without a secret an empty settings text is enough, and
  // the digested words can be rebuilt from args alone; for db the digest also covers "-e
  // DB_PASSWORD", which args does not hold.
  const ContainerSpec spec = helper_spec(recipe, recipe.helpers[1]);
  Result<RunArguments> run = build_run_arguments(recipe, spec, 34000, "");
  ASSERT_TRUE(run.ok()) << run.message();
  // Counted from the end: image and command take 4 words and the two "--label" pairs another 4, so
  // end - 8 is where the labels begin and end - 4 is where the image stands.
  Words digested(run->args.begin(), run->args.end() - 8);  // before the labels
  digested.insert(digested.end(), run->args.end() - 4, run->args.end());
  std::string joined;
  // Words are joined by a line feed with none before the first, the form the digest is taken over.
  // A separator keeps {"ab", "c"} apart from {"a", "bc"}.
  for (const std::string& word : digested) joined += (joined.empty() ? "" : "\n") + word;
  EXPECT_EQ(run->recipe_label, hex16(fnv1a64(joined)));

  ContainerSpec other_command = spec;
  other_command.command = {"worker", "--queue", "other"};
  Result<RunArguments> changed = build_run_arguments(recipe, other_command, 34000, "");
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(changed->recipe_label, run->recipe_label);
}

TEST(RunArguments, PortAndSettingsChangeTheLabelSecretsDoNot) {
  Recipe recipe = gitea();
  recipe.environment.push_back({"GITEA__APP_NAME", SettingValue{"APP_NAME", "Gitea here"}});
  recipe.environment.push_back({"GITEA__security__SECRET_KEY", SecretValue{"SECRET_KEY", 32}});
  // With both texts empty the value is the bare port, "33009".
  recipe.environment.push_back({"GITEA__ROOT", PortTextValue{"", ""}});
  const ContainerSpec spec = app_spec(recipe);
  // Uses EXPECT because ASSERT returns without a value and so cannot stand in a lambda that
  // returns one. A failed build yields an empty RunArguments.
  const auto build = [&](std::uint16_t port, const std::string& settings) {
    Result<RunArguments> run = build_run_arguments(recipe, spec, port, settings);
    EXPECT_TRUE(run.ok()) << run.message();
    return run.ok() ? *run : RunArguments{};
  };

  const RunArguments base = build(33009, "SECRET_KEY=first\n");
  EXPECT_TRUE(has(base.args, "GITEA__APP_NAME=Gitea here"));
  EXPECT_FALSE(has(base.args, "GITEA__security__SECRET_KEY"));
  EXPECT_TRUE(has(base.args, "GITEA__ROOT=33009"));
  EXPECT_EQ(base.secret_env, (std::vector<std::pair<std::string, std::string>>{
                                 {"GITEA__security__SECRET_KEY", "first"}}));
  // Looks for the secret inside each word, not just as a whole word, so a "NAME=first" form would
  // be caught too.
  for (const std::string& arg : base.args) EXPECT_EQ(arg.find("first"), std::string::npos) << arg;

  const RunArguments other_secret = build(33009, "SECRET_KEY=second\n");
  EXPECT_EQ(other_secret.recipe_label, base.recipe_label);
  // Equal args cover the label as well, since the label is one of the words.
  EXPECT_EQ(other_secret.args, base.args);
  EXPECT_EQ(other_secret.secret_env.front().second, "second");

  const RunArguments other_port = build(33010, "SECRET_KEY=first\n");
  EXPECT_TRUE(has(other_port.args, "127.0.0.1:33010:3000"));
  // The port reaches the digest twice here, through "-p" and through the values that contain the
  // port.
  EXPECT_NE(other_port.recipe_label, base.recipe_label);

  const RunArguments set_by_user = build(33009, "APP_NAME=Mine\nSECRET_KEY=first\n");
  EXPECT_TRUE(has(set_by_user.args, "GITEA__APP_NAME=Mine"));
  EXPECT_NE(set_by_user.recipe_label, base.recipe_label);

  // A line that is there but empty takes the recipe's default.
  const RunArguments empty_setting = build(33009, "APP_NAME=  \nSECRET_KEY=first\n");
  // The blank value falls back to "Gitea here", so the words, and with them the digest, match
  // those of a settings text without the line.
  EXPECT_EQ(empty_setting.recipe_label, base.recipe_label);
}

TEST(RunArguments, TemplatesWithASecretTravelInTheEnvironment) {
  Recipe recipe = gitea();
  recipe.environment = {{"DSN", TemplateValue{{TextPart{"postgres://app:"}, SecretValue{"DB_PASSWORD", 16},
                                               TextPart{"@db:"}, PortPart{}}}},
                        {"GREETING", TemplateValue{{TextPart{"hello "}, SettingValue{"WHO", "world"}}}}};
  Result<RunArguments> run = build_run_arguments(recipe, app_spec(recipe), 33009, "DB_PASSWORD=pw\n");
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_FALSE(has(run->args, "DSN"));
  EXPECT_TRUE(has(run->args, "GREETING=hello world"));
  EXPECT_EQ(run->secret_env, (std::vector<std::pair<std::string, std::string>>{
                                 {"DSN", "postgres://app:pw@db:33009"}}));
  EXPECT_EQ(run->recipe_label, "41531b5a8fefdc2f");
  EXPECT_EQ(*env_file_text(*run, "Gitea"), "DSN=postgres://app:pw@db:33009\n");
}

TEST(RunArguments, TheEnvFileHoldsOneLinePerSecretAndRefusesWhatALineCannotHold) {
  RunArguments run;
  // Spaces, quotes and "=" inside a value are written unescaped, and an empty value still gets its
  // line, "B=".
  run.secret_env = {{"A", "x y='z'"}, {"B", ""}};
  EXPECT_EQ(*env_file_text(run, "Probe"), "A=x y='z'\nB=\n");  // runtimes take the rest of the line as it is
  // The length 3 is needed for the second value: built from the literal alone, the string would
  // end at the NUL and hold just "a". The first value would otherwise turn into a second variable,
  // B, in the file.
  for (const std::string& value : {std::string("a\nB=evil"), std::string("a\0b", 3)}) {
    // A good entry comes first, so the message must name the entry that failed and not simply the
    // first one.
    run.secret_env = {{"A", "fine"}, {"TOKEN", value}};
    Result<std::string> text = env_file_text(run, "Probe's helper \"db\"");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.message(),
              "Probe's helper \"db\" could not be started: the value of TOKEN holds a line break or a NUL byte.");
  }
  RunArguments plain;
  plain.args = {"run", "x"};
  EXPECT_EQ(arguments_with_env_file(plain, "/unused"), plain.args);  // no secrets, no env file
}

TEST(RunArguments, AMissingOrEmptySecretStopsTheBuildingAtTheFirstContainer) {
  const Recipe recipe = wiki();
  // Missing, empty and blank values count alike as no secret. In the third text the blank line
  // must not take its value from the line after it.
  for (const char* settings : {"", "DB_PASSWORD=\n", "DB_PASSWORD= \t\nOTHER=1\n"}) {
    Result<std::vector<RunArguments>> built = app_run_arguments(recipe, 34000, settings);
    ASSERT_FALSE(built.ok()) << settings;
    EXPECT_EQ(built.message(), "The settings of Wiki have no DB_PASSWORD.");
  }
}

}  // namespace
}  // namespace velmo
