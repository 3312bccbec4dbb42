// start, stop, remove and resume of an added app, run as the velmo process against a
// scripted podman, with a loopback server standing in for the app's port.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/fake_podman.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// GoogleTest builds a new fixture for each test, so no test sees another's folders, scripted
// answers or server.
class AppLifecycleTest : public ::testing::Test {
 protected:
  // The recipe can only be written once the server has its port: it carries that number, so the
  // velmo process asks this server whether the app is ready.
  void SetUp() override {
    server.on("/health", http_response(200, "ok"));
    home.write("recipes/probe.yaml", probe_recipe_text(server.port()));
  }
  // Each call starts a new process. What one command leaves for the next passes only through the
  // home folder and the fake podman.
  ProcessResult velmo(const std::vector<std::string>& words) {
    // The fake first, then the system's tools; the fake's listing, not the API of a Podman
    // that serves this machine's socket while the test runs.
    EnvironmentMap environment = velmo_environment(home.path(), bin.path());
    environment["CONTAINER_HOST"] = kNoPodmanApi;
    return run_process(VELMO_BINARY, words, environment);
  }
  std::string port() const { return std::to_string(server.port()); }

  TempFolder home;
  TempFolder bin;
  // Takes its folder from bin, so bin must stay declared above it: members are initialised in
  // declaration order.
  FakePodman podman{bin.path()};
  HttpServer server;
};

TEST_F(AppLifecycleTest, StartFromNothingThenStartAgainThenStop) {
  // No container is listed and the image is already there, so start has to create the container
  // but needs no pull; none is scripted.
  podman.listing({}, 1)
      .on("image exists registry.example/probe:1.0", FakePodman::Answer::output(""))
      .on_prefix("run -d --name vantro-probe ", FakePodman::Answer::output("c0ffee\n"));
  ProcessResult first = velmo({"start", "probe"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "Installing Probe with Podman ...\n"
                       "Waiting for Probe to answer on port " + port() + " ...\n"
                       "Probe is ready: http://127.0.0.1:" + port() + "/\n");
  // The marker file that start leaves and stop takes away again, as the end of this test checks.
  // ResumeBringsBackMarkedApps writes it by hand.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "apps/probe/running"));
  const std::string settings = read_text(home.path() / "apps/probe/.env");
  // "PROBE_TOKEN=" has 12 characters, so the value begins 12 after the match; the token is the 32
  // characters from there.
  const std::string token = settings.substr(settings.find("PROBE_TOKEN=") + 12, 32);
  std::string run_call;
  for (const std::string& call : podman.calls()) {
    if (call.starts_with("run ")) run_call = call;
  }
  // The secret reaches the runtime only through an env file, never its arguments or its
  // environment.
  EXPECT_NE(run_call.find(" --env-file "), std::string::npos) << run_call;
  EXPECT_EQ(run_call.find(token), std::string::npos) << run_call;
  // The line breaks on both sides make this match a whole line, so a longer value that merely
  // begins with the token would fail. The settings call it PROBE_TOKEN, the container gets it as
  // TOKEN.
  EXPECT_NE(podman.env_files().find("\nTOKEN=" + token + "\n"), std::string::npos) << podman.env_files();
  EXPECT_EQ(podman.environments().find(token), std::string::npos);
  // Published on the loopback address only, so other machines cannot reach the app; 8080 is the
  // port inside the container.
  EXPECT_NE(run_call.find("-p 127.0.0.1:" + port() + ":8080"), std::string::npos) << run_call;

  // "vantro.recipe=" has 14 characters, and the label's value is the 16 after it. Handing it back
  // in the listing makes the running container one of the current recipe, so the second start only
  // waits and prints no installing line. Without the label it would count as outdated, as in the
  // resume test.
  const std::string label = run_call.substr(run_call.find("vantro.recipe=") + 14, 16);
  podman.listing({"vantro-probe\tUp 3 seconds ago\tmap[vantro.app:probe vantro.recipe:" + label + "]"});
  ProcessResult again = velmo({"start", "probe"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "Waiting for Probe to answer on port " + port() + " ...\n"
                       "Probe is ready: http://127.0.0.1:" + port() + "/\n");

  podman.on("stop vantro-probe", FakePodman::Answer::output("vantro-probe\n"));
  ProcessResult stopped = velmo({"stop", "probe"});
  ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "Probe is stopped.\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "apps/probe/running"));
}

TEST_F(AppLifecycleTest, FailuresGoToStandardErrorWithExitOne) {
  podman.listing({});
  // With an empty listing there is no container to stop, although the recipe itself is known.
  ProcessResult stop = velmo({"stop", "probe"});
  EXPECT_EQ(stop.exit_code, 1);
  EXPECT_EQ(stop.err, "velmo: Probe is not installed.\n");
  ProcessResult usage = velmo({"stop"});
  EXPECT_EQ(usage.err, "velmo: Usage: velmo stop <app>\n");
  // An option in the app's place is taken as an app name. The choices end with probe, which shows
  // that the recipe from the home folder was loaded after the built-in ones.
  ProcessResult unknown = velmo({"remove", "--yes"});
  EXPECT_EQ(unknown.err, "velmo: Unknown app \"--yes\". Choose: n8n, gitea, open-webui, ollama, probe.\n");
}

TEST_F(AppLifecycleTest, OpenWithoutAnOpenerProgramNamesTheAddressToOpenByHand) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows always has its opener (rundll32 of the system folder)";
#endif
  podman.listing({"vantro-probe\tUp 3 seconds ago\tmap[vantro.app:probe]"});
  // Nothing but the scripted podman on PATH: no xdg-open.
  const ProcessResult opened =
      run_process(VELMO_BINARY, {"open", "probe"}, velmo_environment_with_path(home.path(), bin.path().string()));
  // The app is up, yet the command fails, because the browser was not opened; the message
  // therefore carries the full address.
  EXPECT_EQ(opened.exit_code, 1);
  EXPECT_EQ(opened.err, "velmo: Probe runs, but no program to open a browser was found (xdg-open, of the package "
                        "xdg-utils). Open http://127.0.0.1:" + port() + "/ in your browser.\n");
}

TEST_F(AppLifecycleTest, ResumeBringsBackMarkedApps) {
  // Only the marker says that the app should run; the container in the listing has exited.
  home.write("apps/probe/running", "");
  // Made by an older Velmo (no label): an update, of an app without data, that keeps the
  // old container.
  podman.listing({"vantro-probe\tExited (0) 5 minutes ago\tmap[vantro.app:probe]"})
      .on("stop vantro-probe.previous", FakePodman::Answer::output(""))
      .on("rename vantro-probe vantro-probe.previous", FakePodman::Answer::output(""))
      .on("image exists registry.example/probe:1.0", FakePodman::Answer::output(""))
      .on_prefix("run -d --name vantro-probe ", FakePodman::Answer::output("c0ffee\n"));
  // Renaming the old container frees the name vantro-probe for the new one, since two containers
  // cannot share a name, and leaves something for the rollback named in the output.
  ProcessResult resumed = velmo({"resume"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_EQ(resumed.out, "Updating Probe to the current recipe and settings. Its data is kept.\n"
                         "Waiting for Probe to answer on port " + port() + " ...\n"
                         "Probe is ready: http://127.0.0.1:" + port() + "/\n"
                         "Probe is updated. Its previous version is kept; to go back to it: velmo rollback probe\n");
}

}  // namespace
}  // namespace velmo::testing

namespace velmo::testing {
namespace {

// The built-in n8n, from nothing to ready on its own port, with its encryption key made
// on this computer and handed to podman only through the env file of "podman run".
TEST(BuiltInStart, N8nFromNothingToReady) {
  // Held by pointer because the constructor throws when the port is taken, and the test must then
  // skip. The port is fixed by the built-in recipe, whereas probe's recipe is written around
  // whatever port its server got.
  std::unique_ptr<HttpServer> server;
  try {
    server = std::make_unique<HttpServer>(35678);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 35678 is in use on this machine";
  }
  server->on("/", http_response(200, "<html></html>"));
  TempFolder home;
  TempFolder bin;
  FakePodman podman{bin.path()};
  FakePodman::Answer created = FakePodman::Answer::output("c0ffee\n");
  // The failed network inspect stands for a network that does not exist yet, so velmo has to
  // create it before the container can join.
  podman.listing({}, 1)
      .on("image exists docker.io/n8nio/n8n:2.40.7", FakePodman::Answer::output(""))
      .on("network inspect vantro-ollama", FakePodman::Answer::failure(125, "no such network"))
      .on("network create vantro-ollama", FakePodman::Answer::output("vantro-ollama\n"))
      .on_prefix("run -d --name vantro-n8n ", created);
  const ProcessResult result =
      run_process(VELMO_BINARY, {"start", "n8n"}, velmo_environment_with_path(home.path(), bin.path().string()));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Installing n8n with Podman; it takes about 1.2 GB on disk ...\n"
                        "Waiting for n8n to answer on port 35678 ...\n"
                        "n8n is ready: http://127.0.0.1:35678/\n");
  const std::string settings = read_text(home.path() / "apps/n8n/.env");
  const std::size_t at = settings.find("N8N_ENCRYPTION_KEY=");
  // Must stop the test here: npos + 19 wraps round to 18, and the key would be cut from unrelated
  // text.
  ASSERT_NE(at, std::string::npos);
  // "N8N_ENCRYPTION_KEY=" has 19 characters; the key is the 64 after it.
  const std::string key = settings.substr(at + 19, 64);
  EXPECT_NE(podman.env_files().find("\nN8N_ENCRYPTION_KEY=" + key + "\n"), std::string::npos) << podman.env_files();
  EXPECT_EQ(podman.environments().find(key), std::string::npos);
  // Looks through every recorded podman call, not just the run, so the key may not turn up in the
  // arguments of the network or image commands either.
  for (const std::string& call : podman.calls()) EXPECT_EQ(call.find(key), std::string::npos) << call;
}

}  // namespace
}  // namespace velmo::testing
