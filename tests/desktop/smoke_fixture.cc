// velmo-smoke-fixture COMMAND ...: what scripts/desktop-smoke puts around velmo-app.
//   podman FOLDER SCENARIO   writes the scripted fake podman (tests/support/fake_podman.h) into
//                            FOLDER; SCENARIO says what it answers:
//                              n8n-ready     n8n's container runs; every other call succeeds
//                              stop-fails    the same, and every "stop" fails
//                              all-starting  every app's container runs and each "stop" takes
//                                            30 s (the apps' probes find nobody)
//                              world         nothing is installed; "run", "stop", "start" and
//                                            "rm" make, stop, start and take away containers
//                                            that the listing shows (one file each in
//                                            FOLDER/world), "volume export" writes an empty
//                                            archive; every other call succeeds
//   serve PORT_FILE          answers every HTTP request on 127.0.0.1 with 200 until ended;
//                            writes the port to PORT_FILE once it listens
//   listen-idle SOCKET       a first copy that hangs: binds the Unix socket and listens, its
//                            queue filled by one connection of its own, and accepts nothing
//                            until ended; prints "listening"
//   idle-peers SOCKET COUNT  connects COUNT times to the socket and writes nothing until
//                            ended; prints "connected N" (N: the connections the queue took)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fake_podman.h"
#include "support/http_server.h"

namespace {

using velmo::testing::FakePodman;
using velmo::testing::http_response;

int usage() {
  std::fputs("usage: velmo-smoke-fixture podman FOLDER n8n-ready|stop-fails|all-starting|world | serve PORT_FILE"
             " | listen-idle SOCKET | idle-peers SOCKET COUNT\n",
             stderr);
  return 2;
}

std::string running(const std::string& app) { return "vantro-" + app + "\tUp 5 seconds ago\tmap[vantro.app:" + app + "]"; }

// The "world" scenario's podman is a shell script of its own: its containers live as one file
// each in FOLDER/world, holding the container's listing line, so that every call of velmo's
// (from the tray, the page or the console) sees what the calls before it did. Each call is
// logged in podman.log as the scripted fake logs it (the arguments joined with spaces).
constexpr const char* kWorldScript = R"script(#!/bin/sh
dir=$(cd "$(dirname "$0")" && pwd)
printf '%s\n' "$*" >>"$dir/podman.log"
tab=$(printf '\t')
# "stop NAME" and "start NAME": the container's line with its state replaced.
restate() {
  file="$dir/world/$1"
  [ -f "$file" ] || { echo "Error: no container with name $1" >&2; exit 125; }
  IFS= read -r line <"$file"
  printf '%s\t%s\t%s\n' "${line%%"$tab"*}" "$2" "${line##*"$tab"}" >"$file"
  echo "$1"
}
case "$*" in
  "ps -a --format {{.Names}}$tab{{.State}}$tab{{.Labels}}")
    for file in "$dir"/world/*; do [ -f "$file" ] && IFS= read -r line <"$file" && printf '%s\n' "$line"; done ;;
  "run -d --name "*)
    name=$4; app=; recipe=
    for word in "$@"; do
      case $word in vantro.app=*) app=${word#vantro.app=} ;; vantro.recipe=*) recipe=${word#vantro.recipe=} ;; esac
    done
    mkdir -p "$dir/world"
    printf '%s\tUp 1 second ago\tmap[vantro.app:%s vantro.recipe:%s]\n' "$name" "$app" "$recipe" >"$dir/world/$name"
    echo c0ffee ;;
  "stop "*) restate "$2" "Exited (0) 1 second ago" ;;
  "start "*) restate "$2" "Up 1 second ago" ;;
  "rm -f -v "*) rm -f "$dir/world/$4" ;;
  "volume export "*) : >"$5" ;;
esac
exit 0
)script";

bool write_world(const std::string& folder) {
  const std::filesystem::path program = std::filesystem::path(folder) / "podman";
  std::error_code ignored;
  std::filesystem::remove(program, ignored);
  {
    std::ofstream file(program);
    file << kWorldScript;
    if (!file.flush()) return false;
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all, ignored);
  return !ignored;
}

int write_podman(const std::string& folder, const std::string& scenario) {
  if (scenario == "world") return write_world(folder) ? 0 : 1;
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

void wait_until_ended() {
  std::signal(SIGTERM, [](int) { ended = 1; });
  std::signal(SIGINT, [](int) { ended = 1; });
  sigset_t none;
  sigemptyset(&none);
  while (!ended) sigsuspend(&none);
}

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// Without waiting: false when the listener's queue is full.
bool connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const sockaddr_un address = unix_address(path);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
  if (fd >= 0) ::close(fd);
  return false;
}

int listen_idle(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = unix_address(path);
  ::unlink(path.c_str());
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 0) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  while (connect_to(path)) {
  }
  std::puts("listening");
  std::fflush(stdout);
  wait_until_ended();
  return 0;
}

int idle_peers(const std::string& path, int count) {
  int connected = 0;
  for (int i = 0; i < count; ++i) connected += connect_to(path) ? 1 : 0;
  std::printf("connected %d\n", connected);
  std::fflush(stdout);
  wait_until_ended();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "podman" && argc == 4) return write_podman(argv[2], argv[3]);
  if (command == "serve" && argc == 3) return serve(argv[2]);
  if (command == "listen-idle" && argc == 3) return listen_idle(argv[2]);
  if (command == "idle-peers" && argc == 4) return idle_peers(argv[2], std::atoi(argv[3]));
  return usage();
}
