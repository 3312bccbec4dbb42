// velmo list as a process, with a scripted fake podman as the only program on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "containers/runtime.h"
#include "platform/system.h"
#include "platform/user.h"
#include "support/fake_podman.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/sockets.h"
#include "support/temp_folder.h"
#include "support/unix_socket_server.h"

namespace velmo::testing {
namespace {

// Runs the real velmo binary against a data folder and a PATH made up for the test, then compares
// the printed table, the exit code and, where a fake podman is used, the calls it recorded. The
// saved port or the recipe's own port gives an app's address. Its state comes from the container
// listing and, for a running app, from an HTTP request to that address. A test has to prepare the
// settings, recipes, listing and servers before it starts velmo, because the process reads them as
// it runs.
const std::string kHeader = "APP          STATE          ADDRESS\n";

// An added app with one helper, so that a missing helper shows as partly running.
const std::string kWikiRecipe = R"(name: vantro-wiki
services:
  wiki:
    image: docker.io/library/busybox:1.36.1
    ports:
      - "127.0.0.1:${VANTRO_PORT}:8080"
    volumes:
      - data:/data
  db:
    image: docker.io/library/busybox:1.36.1
volumes:
  data:
    name: vantro-wiki-data
x-velmo:
  format: 2
  id: wiki
  name: Wiki
  category: Notes
  summary: A small wiki.
  port: 34567
  ready: /health
  open: /start
)";

// Holds the folders for one test. GoogleTest builds a new fixture for each test, so settings or
// recipes written by one test do not reach the next.
class ListProcess : public ::testing::Test {
 protected:
  // PATH names only the folder of the fake (the script needs no other program), so a
  // podman or docker installed on this machine is never found.
  ProcessResult velmo(const std::vector<std::string>& words) {
    return run_process(VELMO_BINARY, words, velmo_environment_with_path(home.path(), bin.string()));
  }
  TempFolder home;
  TempFolder tools;
  // Members are initialised in the order of their declaration, so this has to stay below tools. It
  // only forms the path and creates nothing on disk.
  const std::filesystem::path bin = tools.path() / "bin";
};

TEST_F(ListProcess, WithoutAnyRuntimeEveryAppIsUnknownAndTheExitCodeIsZero) {
  // The folder exists but is empty, so PATH is valid and still leads to neither podman nor docker.
  std::filesystem::create_directories(bin);
  const ProcessResult result = velmo({"list"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  // The name is padded to 13 characters and the state to 15. Without saved settings, each address
  // shows the built-in port.
  EXPECT_EQ(result.out, kHeader +
                            "n8n          unknown        http://127.0.0.1:35678/\n"
                            "gitea        unknown        http://127.0.0.1:33009/\n"
                            "open-webui   unknown        http://127.0.0.1:33000/\n"
                            "ollama       unknown        http://127.0.0.1:31434/\n"
                            "\n"
                            "No usable container runtime was found.\n"
                            "  Podman is not installed.\n"
                            "  Docker is not installed.\n"
                            "Set it up with: velmo setup\n");
}

// The checked catalogue that each run keeps for the next: several Velmos that list at once,
// while recipe files change under them, each see every change and leave one whole kept
// catalogue (no temporary) that gives what a full check gives.
TEST_F(ListProcess, RunsAtOnceAgreeWithAFullCheckOfTheRecipes) {
  std::filesystem::create_directories(bin);
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  const auto recipe = [](int number, const std::string& name) {
    const std::string id = "app-" + std::to_string(number);
    return "services:\n  app:\n    image: docker.io/library/busybox:1.36\n"
           "    ports:\n      - 127.0.0.1:${VANTRO_PORT}:8080\n"
           "x-velmo:\n  format: 1\n  id: " + id + "\n  name: " + name +
           "\n  category: Tools\n  summary: A test app.\n  port: " + std::to_string(41000 + number) +
           "\n  ready: /" + name + "\n  open: /" + name + "\n";
  };
  for (int number = 10; number < 50; ++number) {
    const std::string file = "recipes/app-" + std::to_string(number) + ".yaml";
    std::filesystem::last_write_time(home.write(file, recipe(number, "one")), long_ago);
  }
  const std::filesystem::path kept = home.path() / "recipes" / ".checked-catalogue";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round one file gets another open path of the same size, at once, and another file
    // goes.
    home.write("recipes/app-" + std::to_string(10 + round) + ".yaml", recipe(10 + round, "two"));
    std::filesystem::remove(home.path() / "recipes" / ("app-" + std::to_string(49 - round) + ".yaml"));
    std::vector<ProcessResult> results(4);
    std::vector<std::thread> lists;
    for (ProcessResult& result : results) lists.emplace_back([&] { result = velmo({"list"}); });
    for (std::thread& list : lists) list.join();
    std::filesystem::remove(kept);
    const ProcessResult full = velmo({"list"});
    ASSERT_EQ(full.exit_code, 0);
    EXPECT_NE(full.out.find("http://127.0.0.1:" + std::to_string(41010 + round) + "/two"), std::string::npos);
    for (const ProcessResult& result : results) {
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out, full.out);
      EXPECT_EQ(result.err, full.err);
    }
    // The full check kept its catalogue again, and a run from it gives the same.
    EXPECT_EQ(velmo({"list"}).out, full.out);
    EXPECT_TRUE(std::filesystem::exists(kept));
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() / "recipes")) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".yaml") && name != ".checked-catalogue") stray.push_back(name);
    }
    EXPECT_EQ(stray, std::vector<std::string>{});
  }
}

TEST_F(ListProcess, StoppedPodmanIsQuotedAndNothingElseIsRun) {
  FakePodman podman(bin);
  podman.on(kListingArguments, FakePodman::Answer::failure(125, "\nError: unable to connect to Podman\n"));
  const ProcessResult result = velmo({"status"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out.ends_with(
      "\n"
      "No usable container runtime was found.\n"
      "  Podman is installed but not running. " +
      (kThisSystem == System::Linux ? "Start its service with: " + podman_service_command(running_as_superuser())
                                    : std::string("Start it with: podman machine start (the first time: podman machine init)")) +
      "\n"
      "    It said: Error: unable to connect to Podman\n"
      "  Docker is not installed.\n"
      "Start it and try again.\n"))
      << result.out;
  EXPECT_EQ(podman.calls(), std::vector<std::string>{kListingArguments});
}

// The same containers, once through Podman's API at the socket CONTAINER_HOST names (no
// podman process at all), once through the listing command where no socket answers: the
// same table, so the same lines.
TEST_F(ListProcess, ContainersInSeveralStatesThroughTheApiAndTheCommand) {
  HttpServer n8n;
  // This answer is what turns n8n from running into ready.
  n8n.on("/", http_response(200, "ok"));
  home.write("apps/n8n/.env", "VANTRO_PORT=" + std::to_string(n8n.port()) + "\n");
  // The comment line has to be skipped, and the saved 8080 wins over the built-in 33009 in the
  // expected table.
  home.write("apps/gitea/.env", "# my port\nVANTRO_PORT=8080\n");
  home.write("recipes/wiki.yaml", kWikiRecipe);

  FakePodman podman(bin);
  // Each row is name, status and labels, split by tabs. "Up 5 seconds ago" counts as running and
  // "Exited (0) ..." as exited. Rows with an empty map[] are still matched by container name, and
  // ollama has no row, so it is "not installed". The wiki runs while its db has exited, which
  // gives "partly running".
  podman.listing({
      "vantro-n8n\tUp 5 seconds ago\tmap[vantro.app:n8n vantro.recipe:0123456789abcdef]",
      "vantro-gitea\tExited (0) 3 seconds ago\tmap[vantro.app:gitea]",
      "vantro-open-webui\tCreated\tmap[]",
      "vantro-wiki\tUp 2 minutes ago\tmap[]",
      "vantro-wiki-db\tExited (137) 1 minute ago\tmap[]",
  });
  UnixSocketServer api(tools.path() / "podman.sock");
  // The head carries no Content-Length, so under HTTP/1.0 the body ends with the connection. The
  // containers match the rows above in the API's own terms: null labels for open-webui, and
  // "stopped" for the db where the command says "Exited (137)".
  api.answer({"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n",
              R"([{"Names":["vantro-n8n"],"State":"running","Labels":{"vantro.app":"n8n",)"
              R"("vantro.recipe":"0123456789abcdef"}},{"Names":["vantro-gitea"],"State":"exited",)"
              R"("Labels":{"vantro.app":"gitea"}},{"Names":["vantro-open-webui"],"State":"created","Labels":null},)"
              R"({"Names":["vantro-wiki"],"State":"running","Labels":{}},)"
              R"({"Names":["vantro-wiki-db"],"State":"stopped","Labels":{}}])"});

  // "partly running" has 14 characters, so one space is left of the 15. The wiki's address ends in
  // /start, the recipe's open path, not in /health, its ready path.
  const std::string expected = kHeader + "n8n          ready          http://127.0.0.1:" + std::to_string(n8n.port()) +
                               "/\n"
                               "gitea        exited         http://127.0.0.1:8080/\n"
                               "open-webui   created        http://127.0.0.1:33000/\n"
                               "ollama       not installed  http://127.0.0.1:31434/\n"
                               "wiki         partly running http://127.0.0.1:34567/start\n";
  EnvironmentMap through_api = velmo_environment_with_path(home.path(), bin.string());
  through_api["CONTAINER_HOST"] = api.container_host();
  const ProcessResult listed = run_process(VELMO_BINARY, {"list"}, through_api);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, expected);
  EXPECT_EQ(podman.calls(), std::vector<std::string>{});
  // An ASSERT, because the next line reads the first element and must not run on an empty list.
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_TRUE(api.requests()[0].starts_with("GET /v4.0.0/libpod/containers/json?all=true HTTP/1.0\r\n"));

  // Nothing listens on the socket now: the listing command answers.
  api.stop();
  // CONTAINER_HOST still names the stopped socket, so this run has to fall back by itself.
  const ProcessResult commanded = run_process(VELMO_BINARY, {"list"}, through_api);
  EXPECT_EQ(commanded.err, "");
  EXPECT_EQ(commanded.exit_code, 0);
  EXPECT_EQ(commanded.out, expected);
  // The calls add up over both runs, so this single one belongs to the second.
  EXPECT_EQ(podman.calls(), std::vector<std::string>{kListingArguments});
  // One request from each of the two runs.
  EXPECT_EQ(n8n.requests().size(), 2u);
}

TEST_F(ListProcess, RunningAppThatDoesNotAnswerIsStarting) {
  // A server that is gone leaves its port refusing connections.
  std::uint16_t closed_port = 0;
  {
    // The inner block destroys the server before velmo starts, and only the port number outlives
    // it.
    HttpServer gone;
    closed_port = gone.port();
  }
  home.write("apps/ollama/.env", "VANTRO_PORT=" + std::to_string(closed_port) + "\n");
  FakePodman podman(bin);
  // Another shape of row: a bare state word, and labels as key=value pairs with commas. It has to
  // be understood like the map[...] form.
  podman.listing({"vantro-ollama\trunning\tvantro.app=ollama,vantro.recipe=ab"});
  const ProcessResult result = velmo({"ls"});
  EXPECT_EQ(result.exit_code, 0);
  // The leading line break ties the match to the start of a row. The other rows are not compared.
  EXPECT_NE(result.out.find("\nollama       starting       http://127.0.0.1:" + std::to_string(closed_port) + "/\n"),
            std::string::npos)
      << result.out;
}

// A port where connections are taken (by the system's backlog) but never answered.
class HungApp {
 public:
  HungApp() : socket_(open_tcp_socket()), port_(listen_on_loopback(socket_, 0, 8)) {}
  ~HungApp() { close_socket(socket_); }
  HungApp(const HungApp&) = delete;
  HungApp& operator=(const HungApp&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  SocketId socket_;
  std::uint16_t port_;
};

// Three running apps that take the connection and never answer: the probes wait side by side
// under one deadline, so the table comes within one probe's limit (3 s), not three.
TEST_F(ListProcess, HungAppsAreAskedSideBySide) {
  HungApp n8n, gitea, ollama;
  ASSERT_NE(n8n.port(), 0);
  ASSERT_NE(gitea.port(), 0);
  ASSERT_NE(ollama.port(), 0);
  home.write("apps/n8n/.env", "VANTRO_PORT=" + std::to_string(n8n.port()) + "\n");
  home.write("apps/gitea/.env", "VANTRO_PORT=" + std::to_string(gitea.port()) + "\n");
  home.write("apps/ollama/.env", "VANTRO_PORT=" + std::to_string(ollama.port()) + "\n");
  FakePodman podman(bin);
  podman.listing({"vantro-n8n\tUp 1 minute ago\tmap[vantro.app:n8n]", "vantro-gitea\tUp 1 minute ago\tmap[vantro.app:gitea]",
                  "vantro-ollama\tUp 1 minute ago\tmap[vantro.app:ollama]"});

  const auto started = std::chrono::steady_clock::now();
  const ProcessResult result = velmo({"list"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, kHeader + "n8n          starting       http://127.0.0.1:" + std::to_string(n8n.port()) +
                            "/\n"
                            "gitea        starting       http://127.0.0.1:" + std::to_string(gitea.port()) +
                            "/\n"
                            "open-webui   not installed  http://127.0.0.1:33000/\n"
                            "ollama       starting       http://127.0.0.1:" + std::to_string(ollama.port()) + "/\n");
  // One after the other they would take 9 s.
  EXPECT_LT(took, std::chrono::seconds(6));
}

}  // namespace
}  // namespace velmo::testing
