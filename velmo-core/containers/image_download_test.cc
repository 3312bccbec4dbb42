#include "containers/image_download.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fakes.h"
#include "support/temp_folder.h"
#include "support/unix_socket_server.h"
#include "support/system_texts.h"

namespace velmo {
namespace {

using testing::FakeWorld;
using testing::SocketAnswer;
using testing::TempFolder;
using testing::UnixSocketServer;

constexpr const char* kImage = "docker.io/library/app:1.0";
// The head gives neither a Content-Length nor chunked coding, so the body ends where the server
// closes the connection.
constexpr const char* kHead = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nDate: today\r\n\r\n";

// One line of the pull stream. detail goes in as raw JSON, and status and id are not escaped, so
// they must hold no quotes or backslashes.
std::string record(const std::string& status, const std::string& id, const std::string& detail = "{}") {
  return R"({"status":")" + status + R"(","progressDetail":)" + detail + R"(,"id":")" + id + "\"}\n";
}

std::string downloading(const std::string& id, std::uint64_t current, std::uint64_t total) {
  return record("Downloading", id,
                R"({"current":)" + std::to_string(current) + R"(,"total":)" + std::to_string(total) + "}");
}

constexpr std::uint64_t kMiB = 1048576;

// Two layers on their way, then both complete, then the image's own record.
std::string download_body() {
  // Layer bbb is announced before any size is known, so the first numbers for aaa cannot yet give
  // a full total. The last record carries an id that had no sizes, and it must not change the sum.
  return record("Pulling fs layer", "aaa") + record("Pulling fs layer", "bbb") +
         downloading("aaa", 1 * kMiB, 10 * kMiB) + downloading("aaa", 5 * kMiB, 10 * kMiB) +
         downloading("bbb", 2 * kMiB, 4 * kMiB) + downloading("aaa", 8 * kMiB, 10 * kMiB) +
         record("Download complete", "aaa") + record("Download complete", "bbb") +
         record("Download complete", "ccc");
}

// The first line has no total because bbb has not told its size yet. The second adds 8 MB of aaa
// and 2 MB of bbb against 10 + 4 = 14 MB, and 10 / 14 is 71 %. The state in between, 5 + 2 = 7 MB
// of 14 MB, gets no line because progress is paced by the clock.
const std::vector<std::string> kDownloadLines = {"Downloading: 1 MB so far ...",
                                                 "Downloading: 10 MB of 14 MB (71 %) ...",
                                                 "Downloading: 14 MB of 14 MB (100 %) ..."};

// Cuts text into pieces of size bytes, so records straddle the server's writes.
std::vector<std::string> pieces(const std::string& text, std::size_t size) {
  // The last piece may be shorter, and an empty text gives no pieces. size must be above zero, or
  // the loop would not move forward.
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
  return out;
}

// HTTP's chunked coding: the length in hexadecimal, the piece, and a zero length that ends the
// body. A piece of 50 bytes is headed by "32". The buffer has room for the 16 digits of a 64-bit
// size with the line end and the closing zero.
std::string chunked(const std::string& body, std::size_t size) {
  char length[32];
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += size) {
    const std::string piece = body.substr(at, size);
    std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
    out += length + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A Podman API served from a Unix socket in a temporary folder, and a context whose steady
// clock moves one second on every look.
struct ApiFixture : ::testing::Test {
  // The order of these members matters: the server's socket lies in the folder and the context is
  // made from world and the folder, so both must be built before their users and destroyed after
  // them.
  TempFolder folder;
  FakeWorld world;
  UnixSocketServer server{folder.path() / "api.sock"};
  CoreContext context = world.context(folder.path());
  int ticks = 0;

  ApiFixture() {
    // Time passes per look and not per real second: the first look gives 0 s, the next 1 s. Pacing
    // is thus the same on a slow and on a fast machine.
    context.steady_now = [this] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(ticks++); };
  }

  Outcome pull(const std::string& image = kImage) {
    return pull_through_api(context, server.path(), image, "podman");
  }
};

TEST_F(ApiFixture, PullsWithPacedProgressAndLooksForTheImageAtTheEnd) {
  // Pieces of 7 bytes cut through the header lines, the blank line after them and the JSON
  // records, so the reader has to join what arrives before it can parse it.
  server.answer(pieces(kHead + download_body(), 7));
  // The stream's end alone is not success. This reply, with exit code 0, is what confirms that the
  // image has arrived.
  world.runner.reply("podman image exists docker.io/library/app:1.0", "");
  Outcome pulled = pull();
  ASSERT_TRUE(pulled.ok()) << pulled.message();
  EXPECT_EQ(world.output.lines(), kDownloadLines);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "POST /v1.41/images/create?fromImage=docker.io/library/app&tag=1.0 HTTP/1.0\r\n"
            "Host: podman\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(ApiFixture, ChunkedAnswersGiveTheSameProgress) {
  // The chunks of 50 bytes and the writes of 13 bytes line up neither with each other nor with the
  // records, so chunk lengths and records both arrive in parts. The progress must still equal that
  // of the plain body.
  server.answer(pieces("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(download_body(), 50), 13));
  world.runner.reply("podman image exists docker.io/library/app:1.0", "");
  Outcome pulled = pull();
  ASSERT_TRUE(pulled.ok()) << pulled.message();
  EXPECT_EQ(world.output.lines(), kDownloadLines);
}

// Podman takes the request and then goes silent, before any record or after a few: the
// silence is told once after a minute, and after ten minutes the download is given up.
TEST_F(ApiFixture, AStreamThatGoesSilentIsToldOnceAndThenGivenUp) {
  // The real pause is cut to a millisecond while the fake clock jumps 30 s a look. The notice at
  // 60 s is then about two looks away and the end at ten minutes about twenty, so the test needs
  // no real minutes.
  context.patience.download_look = std::chrono::milliseconds(1);
  // Every look at the clock is 30 s later than the one before.
  context.steady_now = [this] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(30 * ticks++); };
  const std::string notice = "The download of docker.io/library/app:1.0 has had no news from the registry for 60 s; "
                             "still waiting. Ctrl-C stops it.";
  // The first answer stops right after the head, the second after some progress. The silence has
  // to be measured in both states, not only once a record has been seen.
  const std::vector<std::vector<std::string>> answers = {
      {kHead},
      {kHead, record("Pulling fs layer", "aaa"), downloading("aaa", kMiB, 10 * kMiB)},
  };
  // The loop's variable hides the helper function pieces. Its size, 1 or 3, tells the two cases
  // apart in a failure's trace.
  for (const std::vector<std::string>& pieces : answers) {
    SCOPED_TRACE(pieces.size());
    // The output gathers lines over both cases, so only those after this mark belong to the
    // current one.
    const std::size_t before = world.output.lines().size();
    // Here the connection is neither reset nor closed after the pieces. A closed one would end the
    // stream at once and give another message.
    server.answer(SocketAnswer{pieces, false, true});
    Outcome pulled = pull();
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.message(), "the registry stopped answering: no news for 10 minutes.");
    const std::vector<std::string> all = world.output.lines();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // The silence lasts ten times as long as the notice's limit, yet the notice may come only
    // once. The lines are counted and not compared as a whole, since the second case may also
    // write progress before it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), 1) << ::testing::PrintToString(lines);
    // Giving up is told by the outcome's message alone, so the notice stays the last line of
    // output.
    EXPECT_EQ(lines.back(), notice);
  }
}

TEST_F(ApiFixture, FailuresOfTheStreamBecomeTheirMessages) {
  struct Case {
    const char* name;
    SocketAnswer answer;
    // True where the stream ends without an error, which is when the download goes on to ask the
    // runtime for the image.
    bool image_looked_for;
    std::string message;
  };
  const std::string error_record =
      R"({"error":"reading manifest 1.0 in docker.io/library/app: manifest unknown","errorDetail":{"message":"x"}})"
      "\n";
  // An error record fails the pull even though the status was 200. Half a record at the end is not
  // an error by itself: the image is looked for, and its absence gives the message. For another
  // status the message is the status line, and the JSON body is not quoted.
  std::vector<Case> cases = {
      {"error record under 200", {{kHead, record("Pulling fs layer", "aaa"), error_record}, false}, false,
       "reading manifest 1.0 in docker.io/library/app: manifest unknown"},
      {"cut off in a record", {{kHead, record("Pulling fs layer", "aaa"), "{\"status\":\"Downl"}, false}, true,
       "the download ended without the image."},
      {"status other than 200",
       {{"HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n\r\n",
         "{\"cause\":\"x\",\"message\":\"y\",\"response\":500}\n"},
        false},
       false, "Podman's API answered: HTTP/1.1 500 Internal Server Error"},
      {"nothing at all", {{}, false}, false, "Podman's API did not answer."},
  };
  // A named pipe has no reset: a server that goes just ends the stream.
  if (kThisSystem != System::Windows) {
    // The true asks the server to reset the connection instead of closing it. The expected words
    // are the system's own text for that error.
    cases.push_back({"reset after some records", {{kHead, record("Pulling fs layer", "aaa")}, true}, false,
                     "The download broke off: Connection reset by peer"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer(c.answer);
    // Exit code 1 means that the image is not there.
    if (c.image_looked_for) world.runner.reply("podman image exists docker.io/library/app:1.0", "", 1);
    Outcome pulled = pull();
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.message(), c.message);
  }
  // The runner keeps its calls over the whole loop, so one command in total proves that the other
  // cases failed without asking for the image.
  EXPECT_EQ(world.runner.command_lines(),
            (std::vector<std::string>{"podman image exists docker.io/library/app:1.0"}));
}

TEST(DownloadFailure, ARegistryWhoseNameDoesNotResolveComesFirst) {
  const std::string lookup =
      "initializing source docker://docker.n8n.io/n8nio/n8n:2.40.7: pinging container registry docker.n8n.io: Get "
      "\"https://docker.n8n.io/v2/\": dial tcp: lookup docker.n8n.io: no such host";
  struct Case {
    std::string said;
    std::string message;
  };
  // The first case names docker.n8n.io although the image passed below comes from docker.io, so
  // the registry is taken from the runtime's words. The second has no host in its words, and the
  // registry comes from the image. The third says nothing of name resolution and keeps the plain
  // sentence.
  const Case cases[] = {
      {lookup, "The image of n8n could not be downloaded: the registry docker.n8n.io cannot be reached. Is this "
               "computer connected to the internet?\n  Podman said: " + lookup},
      {"dial tcp: Temporary failure in name resolution",
       "The image of n8n could not be downloaded: the registry docker.io cannot be reached. Is this computer "
       "connected to the internet?\n  Podman said: dial tcp: Temporary failure in name resolution"},
      {"toomanyrequests: pull rate limit", "The image of n8n could not be downloaded: toomanyrequests: pull rate limit"},
  };
  for (const Case& c : cases) {
    const std::string message = download_failure("n8n", "docker.io/n8nio/n8n:2.40.7", "Podman", c.said);
    EXPECT_EQ(message, c.message);
  }
}

TEST_F(ApiFixture, AnEndpointWithoutAServiceCannotBeOpened) {
  // No server listens at this path and no file is there, so opening fails before a request is
  // sent. The system's wording differs, which is why the expected text comes from a helper.
  Outcome pulled = pull_through_api(context, (folder.path() / "missing.sock").string(), kImage, "podman");
  ASSERT_FALSE(pulled.ok());
  EXPECT_EQ(pulled.message(), "Podman's API: " + testing::missing_file_text());
}

TEST(ImageReference, SplitsIntoTheNameAndTagOfTheQuery) {
  struct Case {
    const char* image;
    const char* name;
    const char* tag;
  };
  // In "localhost:5000/team/app" the colon belongs to the port because a slash follows it, so the
  // tag is "latest". With a digest the part after "@" becomes the tag, and a tag before it stays
  // in the name, as in "ghcr.io/a/b:1.0".
  std::vector<Case> cases = {
      {"docker.io/n8nio/n8n:2.40.7", "docker.io/n8nio/n8n", "2.40.7"},
      {"localhost:5000/team/app", "localhost:5000/team/app", "latest"},
      {"localhost:5000/team/app:2", "localhost:5000/team/app", "2"},
      {"busybox", "busybox", "latest"},
      {"ghcr.io/a/b@sha256:0123abcd", "ghcr.io/a/b", "sha256:0123abcd"},
      {"ghcr.io/a/b:1.0@sha256:0123", "ghcr.io/a/b:1.0", "sha256:0123"},
  };
  for (const Case& c : cases) {
    const ImageQuery query = split_image_reference(c.image);
    EXPECT_EQ(query.name, c.name) << c.image;
    EXPECT_EQ(query.tag, c.tag) << c.image;
  }
}

TEST(ImageReference, QueryCharactersCannotBeSmuggledIn) {
  EXPECT_EQ(pull_request("ghcr.io/a/b@sha256:00ff"),
            "POST /v1.41/images/create?fromImage=ghcr.io/a/b&tag=sha256:00ff HTTP/1.0\r\n"
            "Host: podman\r\nContent-Length: 0\r\n\r\n");
  // Unencoded, "&" would begin a second query parameter and "#" would cut the query short. They
  // become %26 and %23, "=" becomes %3D and "%" becomes %25, while "/" and ":" stay as they are
  // because names and digests need them.
  EXPECT_EQ(pull_request("evil/app:1&fromSrc=x#y%"),
            "POST /v1.41/images/create?fromImage=evil/app&tag=1%26fromSrc%3Dx%23y%25 HTTP/1.0\r\n"
            "Host: podman\r\nContent-Length: 0\r\n\r\n");
}

TEST(ApiEndpoint, IsAskedAsTheSystemNeedsAndTakenOnlyInItsForm) {
  const std::string linux_question = "podman info --format {{.Host.RemoteSocket.Exists}} {{.Host.RemoteSocket.Path}}";
  const std::string windows_question = "podman machine inspect --format {{.ConnectionInfo.PodmanPipe.Path}}";
  const std::string macos_question = "podman machine inspect --format {{.ConnectionInfo.PodmanSocket.Path}}";
  struct Case {
    const char* system;
    std::string question;
    std::string answer;
    int exit_code;
    std::optional<std::string> endpoint;
  };
  std::vector<Case> cases = {
      {"linux", linux_question, "true unix:///run/user/1000/podman/podman.sock\n", 0,
       "/run/user/1000/podman/podman.sock"},
      {"linux", linux_question, "true /run/podman/podman.sock\n", 0, "/run/podman/podman.sock"},
      {"linux", linux_question, "false /run/podman/podman.sock\n", 0, std::nullopt},
      {"linux", linux_question, "true run/podman.sock\n", 0, std::nullopt},
      {"linux", linux_question, "true unix:///run/podman/podman.sock\n", 125, std::nullopt},
      {"linux", linux_question, "", 0, std::nullopt},
      {"windows", windows_question, "\\\\.\\pipe\\podman-machine-default\r\n", 0,
       "\\\\.\\pipe\\podman-machine-default"},
      {"windows", windows_question, "/run/podman.sock", 0, std::nullopt},
      {"macos", macos_question, " /Users/me/.local/share/containers/podman/machine/podman.sock\n", 0,
       "/Users/me/.local/share/containers/podman/machine/podman.sock"},
      {"macos", macos_question, "unix:///x.sock", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new runner for each case lets the check below count exactly one question.
    testing::FakeRunner runner;
    runner.reply(c.question, c.answer, c.exit_code);
    EXPECT_EQ(api_endpoint(runner, "podman", *system_named(c.system)), c.endpoint) << c.system << " " << c.answer;
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].time_limit, std::chrono::seconds(20));
  }

  // A question that runs out of time gives no endpoint instead of an error, so the caller can
  // still turn to the runtime's own "pull".
  testing::FakeRunner failing;
  failing.reply_error(linux_question, RunError::no_answer_in_time());
  EXPECT_EQ(api_endpoint(failing, "podman", System::Linux), std::nullopt);

  // Another runtime must not be asked at all, hence the check that no command was run.
  testing::FakeRunner unused;
  EXPECT_EQ(api_endpoint(unused, "docker", System::Linux), std::nullopt);
  EXPECT_TRUE(unused.calls().empty());
}

// The two references differ in their registry, so the tests can tell from a message or a request
// which one was used.
Recipe n8n() {
  Recipe recipe;
  recipe.id = "n8n";
  recipe.name = "n8n";
  recipe.image = "docker.io/n8nio/n8n:2.40.7";
  recipe.fallback_image = "docker.n8n.io/n8nio/n8n:2.40.7";
  return recipe;
}

// The last member stays empty, so in these tests the runtime is asked by command whether an image
// is present, and the endpoint has to be asked for.
Runtime runtime(const std::string& program) { return Runtime{program, program == "podman" ? "Podman" : "Docker", {}}; }

TEST(EnsureImage, APresentImageIsUsedWithoutADownload) {
  TempFolder folder;
  FakeWorld world;
  // The recipe's own image is missing but the fallback is there. Both are looked for before any
  // download starts, so a present fallback wins over pulling the first choice.
  world.runner.reply("podman image exists docker.io/n8nio/n8n:2.40.7", "", 1);
  world.runner.reply("podman image exists docker.n8n.io/n8nio/n8n:2.40.7", "");
  Result<std::string> image = ensure_image(world.context(folder.path()), runtime("podman"), n8n());
  ASSERT_TRUE(image.ok()) << image.message();
  EXPECT_EQ(*image, "docker.n8n.io/n8nio/n8n:2.40.7");
  EXPECT_EQ(world.output.text(), "");
  // Two calls are the two questions, which shows that neither an endpoint nor a pull was asked
  // for.
  EXPECT_EQ(world.runner.calls().size(), 2u);
}

TEST(EnsureImage, WithoutAnEndpointTheRuntimePullsAndTheFallbackFollows) {
  TempFolder folder;
  FakeWorld world;
  world.runner.reply("docker image inspect docker.io/n8nio/n8n:2.40.7", "", 1);
  world.runner.reply("docker image inspect docker.n8n.io/n8nio/n8n:2.40.7", "", 1);
  world.runner.reply_attached("docker pull docker.io/n8nio/n8n:2.40.7", 1);
  world.runner.reply_attached("docker pull docker.n8n.io/n8nio/n8n:2.40.7", 0);
  Result<std::string> image = ensure_image(world.context(folder.path()), runtime("docker"), n8n());
  ASSERT_TRUE(image.ok()) << image.message();
  EXPECT_EQ(*image, "docker.n8n.io/n8nio/n8n:2.40.7");
  EXPECT_EQ(world.output.lines(),
            (std::vector<std::string>{"The image did not arrive from docker.io. Trying docker.n8n.io/n8nio/n8n:2.40.7 ..."}));
  const std::vector<testing::RunnerCall> calls = world.runner.calls();
  // Two questions and two pulls. For the runtime's own "pull" the exit code decides, and the image
  // is not asked for again afterwards.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls[2].attached);
  EXPECT_EQ(calls[2].mode, OutputMode::Shown);
  EXPECT_TRUE(calls[2].environment.empty());
}

TEST(EnsureImage, WhenNoImageArrivesTheLastMessageIsGiven) {
  TempFolder folder;
  FakeWorld world;
  Recipe recipe = n8n();
  // Without a fallback there is no second try, so the "Trying ..." line must be missing and the
  // first failure is also the last.
  recipe.fallback_image.reset();
  world.runner.reply("docker image inspect docker.io/n8nio/n8n:2.40.7", "", 1);
  world.runner.reply_attached("docker pull docker.io/n8nio/n8n:2.40.7", 1);
  Result<std::string> image = ensure_image(world.context(folder.path()), runtime("docker"), recipe);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.message(), "The image of n8n could not be downloaded: \"docker pull\" failed (exit code 1).");
  EXPECT_EQ(world.output.text(), "");
}

TEST_F(ApiFixture, EnsureImageFallsBackThroughTheApi) {
  // The endpoint as this system's Podman names it: a named pipe on Windows, a socket elsewhere.
  const bool windows = kThisSystem == System::Windows;
  // The context's system chooses the question about the endpoint. Outside Windows the test expects
  // the Linux form.
  if (windows) context.system = System::Windows;
  const std::string question =
      windows ? "podman machine inspect --format {{.ConnectionInfo.PodmanPipe.Path}}"
              : "podman info --format {{.Host.RemoteSocket.Exists}} {{.Host.RemoteSocket.Path}}";
  world.runner.reply("podman image exists docker.io/n8nio/n8n:2.40.7", "", 1);
  // The fallback is asked about twice, and the answers are used in order: missing now, before the
  // download, and present after it through the reply queued further down.
  world.runner.reply("podman image exists docker.n8n.io/n8nio/n8n:2.40.7", "", 1);
  world.runner.reply(question, (windows ? "" : "true ") + server.path() + "\n");
  server.answer({kHead, R"({"error":"toomanyrequests: pull rate limit"})" "\n"});
  server.answer({kHead, record("Download complete", "aaa")});
  world.runner.reply("podman image exists docker.n8n.io/n8nio/n8n:2.40.7", "");
  Result<std::string> image = ensure_image(context, runtime("podman"), n8n());
  ASSERT_TRUE(image.ok()) << image.message();
  EXPECT_EQ(*image, "docker.n8n.io/n8nio/n8n:2.40.7");
  EXPECT_EQ(world.output.lines(),
            (std::vector<std::string>{"The image did not arrive from docker.io. Trying docker.n8n.io/n8nio/n8n:2.40.7 ..."}));
  ASSERT_EQ(server.requests().size(), 2u);
  // The space after the tag is part of the check: it shows that the query ends there.
  EXPECT_NE(server.requests()[1].find("fromImage=docker.n8n.io/n8nio/n8n&tag=2.40.7 "), std::string::npos);

  // Both refused: only the last image's message reaches the user.
  world.runner.reply("podman image exists docker.io/n8nio/n8n:2.40.7", "", 1);
  // The second call starts from the beginning, so every answer it needs is queued again. Both
  // pulls fail in the API's answer, and no question about the image follows them.
  world.runner.reply("podman image exists docker.n8n.io/n8nio/n8n:2.40.7", "", 1);
  world.runner.reply(question, (windows ? "" : "true ") + server.path() + "\n");
  server.answer({kHead, R"({"error":"first refused"})" "\n"});
  server.answer({"HTTP/1.1 404 Not Found\r\n\r\n"});
  Result<std::string> none = ensure_image(context, runtime("podman"), n8n());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.message(), "The image of n8n could not be downloaded: Podman's API answered: HTTP/1.1 404 Not Found");
}

TEST(Sizes, GigabytesHaveOneDecimalAndMegabytesNone) {
  struct Case {
    std::uint64_t megabytes;
    const char* text;
  };
  // 256 / 1024 is 0.25 and 768 / 1024 is 0.75: both are ties and go to the even digit, 0.2 and
  // 0.8. 51 and 52 lie on either side of 0.05. The last value is the most megabytes a 64-bit count
  // of bytes can hold, and must not overflow.
  const Case gb[] = {{0, "0.0 GB"},    {1200, "1.2 GB"}, {1024, "1.0 GB"}, {2900, "2.8 GB"},
                     {248, "0.2 GB"},  {51, "0.0 GB"},   {52, "0.1 GB"},   {256, "0.2 GB"},
                     {768, "0.8 GB"},  {1023, "1.0 GB"}, {4700, "4.6 GB"},
                     {UINT64_MAX / 1048576, "17179869184.0 GB"}};
  for (const Case& c : gb) EXPECT_EQ(format_gb(c.megabytes), c.text) << c.megabytes;

  EXPECT_EQ(format_size(0), "0 MB");
  // Bytes are cut down to whole megabytes, not rounded: one byte short of 1 MiB is still 0 MB, and
  // one byte short of 1 GiB is 1023 MB. The next byte switches the unit.
  EXPECT_EQ(format_size(1048575), "0 MB");
  EXPECT_EQ(format_size(700 * kMiB), "700 MB");
  EXPECT_EQ(format_size(1073741823), "1023 MB");
  EXPECT_EQ(format_size(1073741824), "1.0 GB");
  EXPECT_EQ(format_size(2048 * kMiB), "2.0 GB");
}

}  // namespace
}  // namespace velmo
