// What a host without a console gets from an image download: the layers' numbers, the
// runtime's own lines through the sink, and a download that a stop request ends.
#include <gtest/gtest.h>

#include "containers/image_download.h"
#include "support/delayed_stop.h"
#include "support/fakes.h"
#include "support/temp_folder.h"
#include "platform/system.h"
#include "support/unix_socket_server.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::DelayedStop;
using testing::FakeWorld;
using testing::SocketAnswer;
using testing::TempFolder;
using testing::UnixSocketServer;

constexpr const char* kImage = "docker.io/library/app:1.0";
constexpr const char* kHead = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";

// The fallback lies in another registry, so the tests can tell a second attempt from the first.
Recipe app_with_fallback() {
  Recipe recipe;
  recipe.id = "app";
  recipe.name = "App";
  recipe.image = kImage;
  recipe.fallback_image = "mirror.example/library/app:1.0";
  return recipe;
}

// The order of the members matters: the server's socket path and the context are both made from
// the folder, and the context also from the world, so those two have to be constructed first.
struct HostFixture : ::testing::Test {
  TempFolder folder;
  FakeWorld world;
  UnixSocketServer server{folder.path() / "api.sock"};
  CoreContext context = world.context(folder.path());

  Outcome pull() { return pull_through_api(context, server.path(), kImage, "podman"); }
};

// The second record carries no numbers, yet the layer must end at 1000 of 1000: a completed layer
// counts with the total it named earlier.
TEST_F(HostFixture, TheSinkGetsTheLayersOfTheDownloadAsNumbers) {
  server.answer({kHead, R"({"status":"Downloading","progressDetail":{"current":300,"total":1000},"id":"aaa"})" "\n",
                 R"({"status":"Download complete","id":"aaa"})" "\n"});
  // Answers the look for the image that pull_through_api makes once the stream has ended well.
  world.runner.reply("podman image exists docker.io/library/app:1.0", "");
  ASSERT_TRUE(pull().ok());
  const std::vector<PullProgress>& downloads = world.output.downloads();
  ASSERT_FALSE(downloads.empty());
  EXPECT_EQ(downloads.front().image, kImage);
  EXPECT_EQ(downloads.front().done, 300u);
  const PullProgress& last = downloads.back();
  EXPECT_EQ(last.done, 1000u);
  EXPECT_EQ(last.total, 1000u);
  EXPECT_TRUE(last.every_total_known);
  ASSERT_EQ(last.layers.size(), 1u);
  EXPECT_EQ(last.layers[0].id, "aaa");
}

// Stops the pull at three depths of the answer: before any byte, after the headers and after a
// whole record. Each time the blocked read has to give way within a second of the request.
TEST_F(HostFixture, AStopEndsAPullThatGetsNoAnswerWithinASecond) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"before the status line", {}},
      {"after the headers", {kHead}},
      {"between two records", {kHead, R"({"status":"Downloading","id":"aaa"})" "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stop source stays stopped once asked, so each case needs a new one, and the context needs
    // the new source's token.
    world.stop = std::stop_source();
    context.stop = world.stop.get_token();
    SocketAnswer silent;
    silent.pieces = c.pieces;
    // The server holds its answer open after the pieces. An ended stream would finish the pull by
    // itself, with another message than the stop's.
    silent.hold = true;
    server.answer(silent);
    // Set up before the pull, because the pull blocks this thread and the request has to come from
    // elsewhere.
    DelayedStop request(world.stop, 300ms);
    Outcome pulled = pull();
    EXPECT_LT(request.since_request(), 1s);
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.message(), "the download was stopped.");
  }
  // A failed read returns before the look for the image, so the runner stays unused in all three
  // cases.
  EXPECT_TRUE(world.runner.calls().empty()) << "no look for the image after a stopped download";
}

// The recipe has a fallback and both images are absent, so the stop alone keeps ensure_image from
// a second pull.
TEST_F(HostFixture, AStoppedDownloadTriesNoFallbackImage) {
  // The endpoint as this system's Podman names it: a named pipe on Windows, a socket elsewhere.
  const bool windows = kThisSystem == System::Windows;
  if (windows) context.system = System::Windows;
  const std::string question =
      windows ? "podman machine inspect --format {{.ConnectionInfo.PodmanPipe.Path}}"
              : "podman info --format {{.Host.RemoteSocket.Exists}} {{.Host.RemoteSocket.Path}}";
  // The command is given without an image, so the same exit code 1 answers for the recipe's image
  // and for its fallback.
  world.runner.always("podman image exists", {std::nullopt, {"", "", 1}, {}});
  world.runner.reply(question, (windows ? "" : "true ") + server.path() + "\n");
  SocketAnswer silent;
  silent.pieces = {kHead};
  silent.hold = true;
  server.answer(silent);
  DelayedStop request(world.stop, 200ms);
  // The runtime names no API socket here, which makes ensure_image ask Podman for the endpoint.
  Result<std::string> image = ensure_image(context, Runtime{"podman", "Podman", {}}, app_with_fallback());
  EXPECT_LT(request.since_request(), 1s);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.message(), "The image of App could not be downloaded: the download was stopped.");
  // One request reached the server: the fallback's pull would have been a second.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(world.output.text(), "") << "no line about trying the other source";
}

// Takes the path without an API: for "docker" no endpoint is asked for, and the pull runs as an
// attached command whose output and error lines both go to the context's sink.
TEST_F(HostFixture, TheRuntimesOwnPullWritesItsLinesToTheSink) {
  world.runner.always("docker image inspect", {std::nullopt, {"", "", 1}, {}});
  world.runner.reply_attached("docker pull docker.io/library/app:1.0", 1,
                              {{OutputStream::Standard, "1.0: Pulling from library/app"},
                               {OutputStream::Error, "Error response from daemon: not found"}});
  // The stop comes during the attached call, which still ends with its own exit code 1. The
  // message is therefore that of the failed command, while the loop sees the stop and leaves the
  // fallback alone.
  world.runner.on_call = [this](const testing::RunnerCall& call) {
    if (call.attached) world.stop.request_stop();  // while the first image is being pulled
  };
  Result<std::string> image = ensure_image(context, Runtime{"docker", "Docker", {}}, app_with_fallback());
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.message(), "The image of App could not be downloaded: \"docker pull\" failed (exit code 1).");
  const std::vector<testing::RunnerCall> calls = world.runner.calls();
  ASSERT_EQ(calls.size(), 3u) << "two looks for the images, one pull";
  EXPECT_TRUE(calls[2].to_sink);
  EXPECT_TRUE(calls[2].stoppable);
  EXPECT_EQ(world.output.program_lines(),
            (std::vector<std::pair<OutputStream, std::string>>{
                {OutputStream::Standard, "1.0: Pulling from library/app"},
                {OutputStream::Error, "Error response from daemon: not found"}}));
  // The plain lines hold the program's output and nothing else, so no line about trying the other
  // source was written.
  EXPECT_EQ(world.output.lines(),
            (std::vector<std::string>{"1.0: Pulling from library/app", "Error response from daemon: not found"}));
}

}  // namespace
}  // namespace velmo
