// velmo waiting on a runtime that is slow or goes silent, with its patience shortened to 1 s
// (VELMO_TEST_PATIENCE_MS; twice that before a download is given up): a slow question is
// named once and still answered, and a download without news, through Podman's API or the
// pull command, is told once and then ended as failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/fake_podman.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"
#include "support/unix_socket_server.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kImageExists = "image exists registry.example/probe:1.0";
// The question for the API's endpoint on this system.
#if defined(_WIN32)
const std::string kInfo = "machine inspect --format {{.ConnectionInfo.PodmanPipe.Path}}";
#else
const std::string kInfo = "info --format {{.Host.RemoteSocket.Exists}} {{.Host.RemoteSocket.Path}}";
#endif

class LongWaits : public ::testing::Test {
 protected:
  LongWaits() {
    home.write("recipes/probe.yaml", probe_recipe_text(34567));
    podman.listing({});
  }

  ProcessResult start(const std::string& container_host = kNoPodmanApi) {
    EnvironmentMap environment = velmo_environment_with_path(home.path(), bin.path().string());
    environment["CONTAINER_HOST"] = container_host;
    environment["VELMO_TEST_PATIENCE_MS"] = "1000";
    return run_process(VELMO_BINARY, {"start", "probe"}, environment);
  }

  static long count(const std::string& text, const std::string& line) {
    long found = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
    return found;
  }

  TempFolder home;
  TempFolder bin;
  FakePodman podman{bin.path()};
};

// Each slow question is named once; the start then goes on with its answer (and here fails
// at the container's creation, which the scripted podman refuses).
TEST_F(LongWaits, ASlowQuestionIsNamedOnceAndStillAnswered) {
  struct Case {
    std::string slow_call;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {kImageExists,
       "\"podman image exists registry.example/probe:1.0\" has not answered for 1 s; still waiting (at most 120 s)."},
      {kInfo, "\"podman " + kInfo + "\" has not answered for 1 s; still waiting (at most 20 s)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slow_call);
    FakePodman fresh(bin.path());
    fresh.listing({});
    const FakePodman::Answer slow = FakePodman::Answer::output("").pausing(1600ms);
    if (c.slow_call == kImageExists) {
      fresh.on(kImageExists, slow);
    } else {
      fresh.on(kImageExists, FakePodman::Answer::failure(1)).on(kInfo, slow).on_prefix("pull ", FakePodman::Answer::failure(1));
    }
    const ProcessResult started = start();
    EXPECT_EQ(started.exit_code, 1);
    EXPECT_EQ(count(started.out, c.notice), 1) << started.out;
    const std::vector<std::string> calls = fresh.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), c.slow_call), 1);
  }
}

// Podman's API takes the pull and sends one record; the pull command prints nothing at all.
TEST_F(LongWaits, ADownloadWithoutNewsIsToldOnceAndThenEnded) {
  const std::string notice =
      "The download of registry.example/probe:1.0 has had no news from the registry for 1 s; still waiting. "
      "Ctrl-C stops it.";
  const std::string failure =
      "velmo: The image of Probe could not be downloaded: the registry stopped answering: no news for 2 s.\n";
  podman.on(kImageExists, FakePodman::Answer::failure(1));

  {
    SCOPED_TRACE("through the API");
    UnixSocketServer api(bin.path() / "podman.sock");
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
    api.answer({head, "[]"});
    api.answer({"HTTP/1.0 404 Not Found\r\n\r\n"});
    api.answer(SocketAnswer{{head, "{\"status\":\"Pulling fs layer\",\"id\":\"aaa\"}\n"}, false, true});
    const auto began = std::chrono::steady_clock::now();
    const ProcessResult started = start(api.container_host());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(started.exit_code, 1);
    EXPECT_EQ(count(started.out, notice), 1) << started.out;
    EXPECT_EQ(started.err, failure);
    ASSERT_EQ(api.requests().size(), 3u);
    EXPECT_TRUE(api.requests()[2].starts_with("POST /v1.41/images/create?fromImage=registry.example/probe&tag=1.0 "));
  }
  {
    SCOPED_TRACE("through the pull command");
    podman.on(kInfo, FakePodman::Answer::output("false \n"))
        .on("pull registry.example/probe:1.0", FakePodman::Answer::output("").pausing(20s));
    const auto began = std::chrono::steady_clock::now();
    const ProcessResult started = start();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(started.exit_code, 1);
    EXPECT_EQ(count(started.out, notice), 1) << started.out;
    EXPECT_EQ(started.err, failure);
  }
}

}  // namespace
}  // namespace velmo::testing
