// velmo-smoke-fixture COMMAND ...: what scripts/desktop-smoke puts around velmo-app.
//   podman FOLDER SCENARIO   writes the scripted fake podman (tests/support/fake_podman.h) into
//                            FOLDER; SCENARIO says what it answers:
//                              n8n-ready     n8n's container runs; every other call succeeds
//                              stop-fails    the same, and every "stop" fails
//                              all-starting  every app's container runs and each "stop" takes
//                                            30 s (the apps' probes find nobody)
//   serve PORT_FILE          answers every HTTP request on 127.0.0.1 with 200 until ended;
//                            writes the port to PORT_FILE once it listens
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/fake_podman.h"
#include "support/http_server.h"

namespace {

using velmo::testing::FakePodman;
using velmo::testing::http_response;

int usage() {
  std::fputs("usage: velmo-smoke-fixture podman FOLDER n8n-ready|stop-fails|all-starting | serve PORT_FILE\n", stderr);
  return 2;
}

std::string running(const std::string& app) { return "vantro-" + app + "\tUp 5 seconds ago\tmap[vantro.app:" + app + "]"; }

int write_podman(const std::string& folder, const std::string& scenario) {
  FakePodman podman(folder);
  podman.otherwise(FakePodman::Answer::output(""));
  if (scenario == "n8n-ready" || scenario == "stop-fails") {
    podman.listing({running("n8n")});
    if (scenario == "stop-fails") podman.on_prefix("stop", FakePodman::Answer::failure(125, "Error: the container is stuck\n"));
  } else if (scenario == "all-starting") {
    podman.listing({running("n8n"), running("gitea"), running("open-webui"), running("ollama")});
    podman.on_prefix("stop", FakePodman::Answer::output("").pausing(std::chrono::seconds(30)));
  } else {
    return usage();
  }
  return 0;
}

volatile std::sig_atomic_t ended = 0;

int serve(const std::string& port_file) {
  std::signal(SIGTERM, [](int) { ended = 1; });
  std::signal(SIGINT, [](int) { ended = 1; });
  velmo::testing::HttpServer server;
  server.otherwise([](const velmo::testing::HttpRequest&) { return velmo::testing::HttpReply{http_response(200, "ok")}; });
  {
    std::ofstream file(port_file + ".new");
    file << server.port() << "\n";
  }
  std::rename((port_file + ".new").c_str(), port_file.c_str());
  sigset_t none;
  sigemptyset(&none);
  while (!ended) sigsuspend(&none);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "podman" && argc == 4) return write_podman(argv[2], argv[3]);
  if (command == "serve" && argc == 3) return serve(argv[2]);
  return usage();
}
