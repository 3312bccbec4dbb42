// First starts against the real Podman: an app of one container pulled from the suite's
// registry through Podman's API, and an app with helpers on a private network that joins
// the network of another app.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

const std::string kFirstRecipe = R"(services:
  e2e-first:
    image: {image}
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
    environment:
      APP_SECRET: ${APP_SECRET}
      GREETING: ${GREETING:-hello}
    volumes:
      - data:/data
volumes:
  data:
    name: vantro-e2e-first-data
x-velmo:
  format: 1
  id: e2e-first
  name: E2E First
  category: Tests
  summary: One container from the suite's registry.
  port: {port}
  ready: /health
  secrets:
    APP_SECRET: 24
)";

// The app whose network e2e-pair joins.
const std::string kHubRecipe = R"(services:
  e2e-hub:
    image: {image}
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
    networks:
      - apps
networks:
  apps:
    name: vantro-e2e-hub
x-velmo:
  format: 1
  id: e2e-hub
  name: E2E Hub
  category: Tests
  summary: An app that others reach on its network.
  port: {port}
  ready: /health
)";

// "web" starts before the app, "api" after it (it depends on the app). The app listens
// on 9090 inside, the helpers on the image's 8080. web's TOKEN_URL holds the secret inside
// a longer text.
const std::string kPairRecipe = R"(services:
  web:
    image: {image}
    command:
      - /bin/sh
      - -c
      - echo helper web up; exec /bin/sh /init
    environment:
      TOKEN_URL: http://e2e-pair:9090/?token=${PAIR_TOKEN}
  e2e-pair:
    image: {image}
    ports:
      - 127.0.0.1:${VANTRO_PORT}:9090
    environment:
      PORT: "9090"
      PAIR_TOKEN: ${PAIR_TOKEN}
    volumes:
      - data:/data
    networks:
      - hub
    depends_on:
      - web
  api:
    image: {image}
    depends_on:
      - e2e-pair
    volumes:
      - cache:/cache
volumes:
  data:
    name: vantro-e2e-pair-data
  cache:
    name: vantro-e2e-pair-cache
networks:
  hub:
    name: vantro-e2e-hub
    external: true
x-velmo:
  format: 2
  id: e2e-pair
  name: E2E Pair
  category: Tests
  summary: An app with two helpers.
  port: {port}
  ready: /health
  secrets:
    PAIR_TOKEN: 20
)";

using InstallTest = PodmanWorld;

TEST_F(InstallTest, AFirstStartPullsThroughTheApiAndKeepsTheSecretOffTheCommandLine) {
  own_apps({"e2e-first"});
  // The registry's copy must arrive by the start itself.
  if (podman({"image", "exists", kRegistryImage}).exit_code == 0) podman_text({"rmi", kRegistryImage});
  const int port = free_port();
  const std::string recipe = fill(kFirstRecipe, {{"image", kRegistryImage}, {"port", std::to_string(port)}});

  const fs::path file = work.write("first.yaml", recipe);
  const ProcessResult checked = velmo({"check", file.string()});
  ASSERT_TRUE(succeeded(checked));
  EXPECT_TRUE(contains(checked.out, "\nThe recipe is complete. This Velmo could run it.\n")) << checked.out;
  EXPECT_FALSE(fs::exists(home / "recipes"));

  add_recipe("e2e-first", recipe);
  forbid_pulls_by_run();
  const ProcessResult started = velmo({"start", "e2e-first"});
  ASSERT_TRUE(succeeded(started));
  const std::vector<std::string> lines = lines_of(started.out);
  ASSERT_GE(lines.size(), 3u) << started.out;
  EXPECT_EQ(lines.front(), "Installing E2E First with Podman ...");
  EXPECT_EQ(lines[lines.size() - 2], "Waiting for E2E First to answer on port " + std::to_string(port) + " ...");
  EXPECT_EQ(lines.back(), "E2E First is ready: http://127.0.0.1:" + std::to_string(port) + "/");
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("Downloading: ", 0), 0u) << lines[i];

  // Present before the container was made (its run may not pull), and not by the runtime's
  // own pull command: through the API, at the socket that gave the listing, so no
  // `podman info` had to name it.
  EXPECT_EQ(podman({"image", "exists", kRegistryImage}).exit_code, 0);
  const std::vector<std::string> calls = podman_calls();
  for (const std::string& call : calls) {
    EXPECT_NE(call.rfind("pull", 0), 0u) << call;
    EXPECT_NE(call.rfind("info", 0), 0u) << call;
  }

  EXPECT_TRUE(fs::exists(marker("e2e-first")));
  EXPECT_EQ(lines_of(read_text(settings_file("e2e-first"))).front(),
            "# Settings of E2E First. The Velmo reads this file when it starts the app.");
  EXPECT_EQ(fs::status(settings_file("e2e-first")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(app_folder("e2e-first")).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(contains(list_output(), list_line("e2e-first", "ready", port)));

  // Published on the loopback address only.
  EXPECT_EQ(podman_text({"port", "vantro-e2e-first"}), "8080/tcp -> 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(inspect("vantro-e2e-first", "{{range $p, $b := .HostConfig.PortBindings}}{{range $b}}{{.HostIP}} {{end}}{{end}}"),
            "127.0.0.1");

  const std::string secret = setting("e2e-first", "APP_SECRET");
  ASSERT_EQ(secret.size(), 48u);
  const std::string create_command = inspect("vantro-e2e-first", "{{json .Config.CreateCommand}}");
  EXPECT_FALSE(contains(create_command, secret)) << create_command;
  EXPECT_FALSE(contains(create_command, "APP_SECRET")) << create_command;
  EXPECT_TRUE(contains(create_command, R"("--env-file",")")) << create_command;
  EXPECT_TRUE(contains(create_command, R"("-e","GREETING=hello",)")) << create_command;
  for (const std::string& call : podman_calls()) EXPECT_FALSE(contains(call, secret)) << call;
  const std::string environment = inspect("vantro-e2e-first", "{{json .Config.Env}}");
  EXPECT_TRUE(contains(environment, "\"APP_SECRET=" + secret + "\"")) << environment;
}

// A recipe's secret-holding entry named LD_PRELOAD: were it in the environment of podman,
// the host's loader would try the file in podman, conmon and the network programs.
const std::string kPreloadRecipe = R"(services:
  e2e-preload:
    image: {image}
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
    environment:
      LD_PRELOAD: "/velmo-e2e/none.so ${PRELOAD_KEY}"
x-velmo:
  format: 2
  id: e2e-preload
  name: E2E Preload
  category: Tests
  summary: A recipe that names a library for the host's loader.
  port: {port}
  ready: /health
  secrets:
    PRELOAD_KEY: 16
)";

TEST_F(InstallTest, ASecretHoldingEntryReachesTheContainerOnlyNeverTheHostsPrograms) {
  own_apps({"e2e-preload"});
  const int port = free_port();
  add_recipe("e2e-preload", fill(kPreloadRecipe, {{"image", kLocalImage}, {"port", std::to_string(port)}}));
  const ProcessResult started = velmo({"start", "e2e-preload"});
  ASSERT_TRUE(succeeded(started));
  // The host's loader names every object it cannot preload on standard error.
  EXPECT_FALSE(contains(started.err, "LD_PRELOAD")) << started.err;
  EXPECT_FALSE(contains(started.err, "none.so")) << started.err;

  const std::string key = setting("e2e-preload", "PRELOAD_KEY");
  ASSERT_EQ(key.size(), 32u);
  const std::string environment = inspect("vantro-e2e-preload", "{{json .Config.Env}}");
  EXPECT_TRUE(contains(environment, "\"LD_PRELOAD=/velmo-e2e/none.so " + key + "\"")) << environment;
  const std::string create_command = inspect("vantro-e2e-preload", "{{json .Config.CreateCommand}}");
  EXPECT_FALSE(contains(create_command, "LD_PRELOAD")) << create_command;
  EXPECT_FALSE(contains(create_command, key)) << create_command;
  // The env file and its folder went with the run.
  const std::size_t at = create_command.find(R"("--env-file",")");
  ASSERT_NE(at, std::string::npos) << create_command;
  const std::string env_file = create_command.substr(at + 14, create_command.find('"', at + 14) - at - 14);
  EXPECT_EQ(fs::path(env_file).parent_path().parent_path(), app_folder("e2e-preload"));
  EXPECT_FALSE(fs::exists(fs::path(env_file).parent_path())) << env_file;
}

TEST_F(InstallTest, HelpersShareAPrivateNetworkAndTheAppJoinsTheUsedAppsNetwork) {
  own_apps({"e2e-hub", "e2e-pair"});
  const int hub_port = free_port();
  const int pair_port = free_port();
  add_recipe("e2e-hub", fill(kHubRecipe, {{"image", kLocalImage}, {"port", std::to_string(hub_port)}}));
  add_recipe("e2e-pair", fill(kPairRecipe, {{"image", kLocalImage}, {"port", std::to_string(pair_port)}}));

  const ProcessResult started = velmo({"start", "e2e-pair"});
  ASSERT_TRUE(succeeded(started));
  // The used app first, then the helper the app waits for, the app, the helper that waits for it.
  EXPECT_EQ(started.out,
            "E2E Pair uses E2E Hub. Starting E2E Hub first ...\n"
            "Installing E2E Hub with Podman ...\n"
            "Waiting for E2E Hub to answer on port " + std::to_string(hub_port) + " ...\n"
            "E2E Hub is ready: http://127.0.0.1:" + std::to_string(hub_port) + "/\n"
            "Installing E2E Pair's helper \"web\" with Podman ...\n"
            "Installing E2E Pair with Podman ...\n"
            "Installing E2E Pair's helper \"api\" with Podman ...\n"
            "Waiting for E2E Pair to answer on port " + std::to_string(pair_port) + " ...\n"
            "E2E Pair is ready: http://127.0.0.1:" + std::to_string(pair_port) + "/\n");
  const std::vector<std::string> listing = list_output();
  EXPECT_TRUE(contains(listing, list_line("e2e-hub", "ready", hub_port)));
  EXPECT_TRUE(contains(listing, list_line("e2e-pair", "ready", pair_port)));

  const std::string networks = "{{range $name, $n := .NetworkSettings.Networks}}{{$name}} {{end}}";
  EXPECT_EQ(inspect("vantro-e2e-hub", networks), "vantro-e2e-hub");
  EXPECT_EQ(inspect("vantro-e2e-pair", networks), "vantro-e2e-hub vantro-e2e-pair_default");
  EXPECT_EQ(inspect("vantro-e2e-pair-web", networks), "vantro-e2e-pair_default");
  EXPECT_EQ(inspect("vantro-e2e-pair-api", networks), "vantro-e2e-pair_default");
  EXPECT_EQ(podman_text({"port", "vantro-e2e-pair"}), "9090/tcp -> 127.0.0.1:" + std::to_string(pair_port));
  EXPECT_EQ(podman_text({"port", "vantro-e2e-pair-web"}), "");
  EXPECT_EQ(podman_text({"port", "vantro-e2e-pair-api"}), "");

  // The app and its helpers find each other by service name; only the app reaches the hub.
  EXPECT_EQ(fetch_inside("vantro-e2e-pair", "http://web:8080/health"), "ok");
  EXPECT_EQ(fetch_inside("vantro-e2e-pair", "http://api:8080/health"), "ok");
  EXPECT_EQ(fetch_inside("vantro-e2e-pair", "http://vantro-e2e-hub:8080/health"), "ok");
  EXPECT_EQ(fetch_inside("vantro-e2e-pair-web", "http://e2e-pair:9090/health"), "ok");
  EXPECT_EQ(fetch_inside("vantro-e2e-pair-api", "http://e2e-pair:9090/"), "velmo-test 1.0");
  EXPECT_EQ(fetch_inside("vantro-e2e-pair-web", "http://vantro-e2e-hub:8080/health"), "");

  // A secret inside a longer text reaches the helper by its env file alone.
  const std::string token = setting("e2e-pair", "PAIR_TOKEN");
  ASSERT_EQ(token.size(), 40u);
  const std::string web_command = inspect("vantro-e2e-pair-web", "{{json .Config.CreateCommand}}");
  EXPECT_FALSE(contains(web_command, token)) << web_command;
  EXPECT_FALSE(contains(web_command, "TOKEN_URL")) << web_command;
  EXPECT_TRUE(contains(web_command, R"("--env-file",")")) << web_command;
  EXPECT_TRUE(contains(inspect("vantro-e2e-pair-web", "{{json .Config.Env}}"),
                       "\"TOKEN_URL=http://e2e-pair:9090/?token=" + token + "\""));
  EXPECT_TRUE(contains(inspect("vantro-e2e-pair", "{{json .Config.Env}}"), "\"PAIR_TOKEN=" + token + "\""));
  EXPECT_FALSE(contains(inspect("vantro-e2e-pair", "{{json .Config.CreateCommand}}"), token));

  const ProcessResult helper_logs = velmo({"logs", "e2e-pair", "web"});
  ASSERT_TRUE(succeeded(helper_logs));
  EXPECT_EQ(helper_logs.out, "helper web up\n");
  const ProcessResult app_logs = velmo({"logs", "e2e-pair"});
  ASSERT_TRUE(succeeded(app_logs));
  EXPECT_TRUE(contains(app_logs.out,
                       "\nThese are the logs of E2E Pair itself. Its helpers: velmo logs e2e-pair <web | api>\n"))
      << app_logs.out;
  const ProcessResult unknown_helper = velmo({"logs", "e2e-pair", "Web"});
  EXPECT_EQ(unknown_helper.exit_code, 1);
  EXPECT_EQ(unknown_helper.err, "velmo: E2E Pair has no helper \"Web\". It has: web, api.\n");
}

}  // namespace
}  // namespace velmo::testing
