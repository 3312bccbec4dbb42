// Podman's API as the cheaper way to the listing and the image question: which sockets are
// tried, how a listing reads, and that every answer the API does not give leaves the
// question to the command, with the same result.
#include "containers/runtime_api.h"

#include <gtest/gtest.h>

#include "containers/container_control.h"
#include "containers/image_download.h"
#include "support/fakes.h"
#include "support/temp_folder.h"
#include "support/unix_socket_server.h"

namespace velmo::testing {
namespace {

// The whole command line the listing runs, with real tab characters between the three fields. The
// fake runner looks up its replies by this text and the tests compare it with the commands that
// were run, so a change to the listing's arguments has to be made here as well.
const std::string kPodmanPs = "podman ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";
// Status line, one header and the blank line that ends the head. No Content-Length is given, so
// the body is whatever follows until the connection ends. Tests put the body behind it as a
// further piece of the same answer.
constexpr const char* kOk = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";

// Two containers as Podman 4.3 lists them, with everything it writes about them.
const std::string kListing =
    R"([{"AutoRemove":false,"Command":["/bin/sh","/init"],"Created":"2026-12-21T02:15:52.312402939Z",)"
    R"("Exited":false,"ExitedAt":-62135596800,"ExitCode":0,"Id":"edf2","Image":"localhost/velmo-test:1.0",)"
    R"("IsInfra":false,"Labels":{"vantro.app":"probe","vantro.recipe":"0a1b2c3d4e5f6a7b"},"Mounts":[],)"
    R"("Names":["vantro-probe"],"Namespaces":{},"Networks":["podman"],"Pid":30208,"Ports":[{"host_ip":"127.0.0.1",)"
    R"("container_port":8080,"host_port":34567,"range":1,"protocol":"tcp"}],"Size":null,"State":"running","Status":""},)"
    R"({"Command":["true"],"Exited":true,"ExitCode":0,"Id":"1946","Labels":null,"Mounts":[],)"
    R"("Names":["vantro-probe-db"],"Pid":0,"Ports":null,"State":"exited","Status":""}])";

TEST(PodmanApiSockets, FollowWhatPodmanItselfWouldTalkTo) {
  const struct {
    const char* name;
    System system;
    PodmanApiFacts facts;
    std::vector<std::string> sockets;
  } cases[] = {
      {"root", System::Linux, {true, true, {}, {}, "/run/user/0"}, {"/run/podman/podman.sock"}},
      {"a user", System::Linux, {true, false, {}, {}, "/run/user/1000"}, {"/run/user/1000/podman/podman.sock"}},
      {"a user without a runtime folder", System::Linux, {true, false, {}, {}, {}}, {}},
      {"a relative runtime folder", System::Linux, {true, false, {}, {}, "run"}, {}},
      {"CONTAINER_HOST", System::Linux, {true, true, "unix:///tmp/p.sock", {}, {}}, {"/tmp/p.sock"}},
      {"CONTAINER_HOST over ssh", System::Linux, {true, true, "ssh://me@host/run/p.sock", {}, {}}, {}},
      {"CONTAINER_CONNECTION", System::Linux, {true, true, {}, "remote", {}}, {}},
      {"no podman on PATH", System::Linux, {false, true, {}, {}, {}}, {}},
      {"Windows", System::Windows, {true, true, {}, {}, {}}, {}},
      {"Windows' CONTAINER_HOST", System::Windows, {true, false, "npipe:////./pipe/podman-machine-default", {}, {}},
       {"\\\\.\\pipe\\podman-machine-default"}},
      {"Windows' CONTAINER_HOST without podman", System::Windows, {false, false, "npipe:////./pipe/p", {}, {}}, {}},
      {"Windows' CONTAINER_HOST without a pipe name", System::Windows, {true, false, "npipe:////./pipe/", {}, {}}, {}},
      {"Windows' CONTAINER_HOST on another host", System::Windows, {true, false, "npipe:////server/pipe/p", {}, {}},
       {}},
      {"a unix socket on Windows", System::Windows, {true, false, "unix:///tmp/p.sock", {}, {}}, {}},
      {"macOS", System::Macos, {true, false, {}, {}, "/tmp"}, {}},
  };
  // EXPECT rather than ASSERT, so that one wrong row does not hide the rows after it; the name
  // tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(podman_api_sockets(c.system, c.facts), c.sockets) << c.name;
}

// The first half reads a real listing, in which the second container has null for its labels and
// so gets an empty recipe label. The second half covers the odd forms, and the last part the
// documents that must be refused.
TEST(ParseApiListing, ReadsAsTheListingCommandDoes) {
  const std::optional<ContainerTable> table = parse_api_listing(kListing);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ(table->at("vantro-probe").state, "running");
  EXPECT_EQ(table->at("vantro-probe").recipe_label, "0a1b2c3d4e5f6a7b");
  EXPECT_EQ(table->at("vantro-probe-db").state, "exited");
  EXPECT_EQ(table->at("vantro-probe-db").recipe_label, "");

  // Three containers become four entries: "vantro-a" and "vantro-alias" share one container, and
  // the empty name beside " vantro-c " is dropped. "ff00zz" is cut at the first character that is
  // not hexadecimal, giving "ff00". A label that is a number, such as 7, counts as no label and
  // does not spoil the listing.
  const std::optional<ContainerTable> forms = parse_api_listing(
      R"([{"Names":["vantro-a","vantro-alias"],"State":"Stopped","Labels":{"vantro.recipe":"ff00zz"}},)"
      R"({"Names":["vantro-b"],"State":"initialized","Labels":{"vantro.recipe":7}},)"
      R"({"Names":[" vantro-c ",""],"State":" paused ","Labels":{}}])");
  ASSERT_TRUE(forms);
  EXPECT_EQ(forms->size(), 4u);
  EXPECT_EQ(forms->at("vantro-a").state, "exited") << "Podman 4.3's listing shows stopped as exited";
  EXPECT_EQ(forms->at("vantro-alias").recipe_label, "ff00");
  EXPECT_EQ(forms->at("vantro-b").state, "initialized");
  EXPECT_EQ(forms->at("vantro-b").recipe_label, "");
  EXPECT_EQ(forms->at("vantro-c").state, "paused");
  // An empty list is a valid answer, an empty table. It must stay distinct from no table, which
  // would send the caller to the command.
  EXPECT_TRUE(parse_api_listing("[]")->empty());

  // One container without a usable name list or state makes the whole document unusable. Skipping
  // just that container would give a table that lacks it, and the caller could not tell that from
  // a container that does not exist.
  for (const char* other : {"{}", "[{\"State\":\"running\"}]", "[{\"Names\":\"vantro-a\",\"State\":\"running\"}]",
                            "[{\"Names\":[1],\"State\":\"running\"}]", "[{\"Names\":[\"a\"],\"State\":null}]",
                            "[{\"Names\":[\"a\"],\"State\":\"running\"}", "not json"}) {
    EXPECT_FALSE(parse_api_listing(other)) << other;
  }
}

// The folder is declared first because the server's socket and the context's path lie in it:
// members are built in this order and destroyed in reverse. The path in missing is one where no
// test starts a server, so it stands for a socket that cannot be reached.
struct RuntimeApiTest : ::testing::Test {
  TempFolder folder;
  FakeWorld world;
  UnixSocketServer server{folder.path() / "api.sock"};
  CoreContext context = world.context(folder.path());
  const std::string missing = (folder.path() / "nothing.sock").string();
};

// Answers are handed out in the order they were queued, so the calls further down must stay in
// step with them. Adding or removing one in the middle shifts the expectations of those that
// follow.
TEST_F(RuntimeApiTest, GetReadsStatusAndBodyAndUnwrapsChunks) {
  server.answer({"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n", "[1,", "2]"});
  // Size 4, whose ";x=y" extension is ignored, yields "[1,2"; size 1 yields "]"; size 0 ends the
  // body, so the result is "[1,2]". The answer is split between two chunks, and "Chunked" is
  // capitalised because the header's value must match in either case.
  server.answer({"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4;x=y\r\n[1,2\r\n", "1\r\n]\r\n0\r\n\r\n"});
  server.answer({"HTTP/1.1 404 Not Found\r\n\r\n"});
  server.answer({"SSH-2.0-OpenSSH\r\n\r\n"});
  // The chunk announces 9 bytes but 2 follow before the connection ends. The part that did arrive
  // must not be returned as a body.
  server.answer({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n[1"});
  // The head has no closing blank line, so this fails although its status line reads 200.
  server.answer({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n"});

  Result<ApiAnswer> plain = api_get(server.path(), "/v4.0.0/libpod/containers/json?all=true");
  ASSERT_TRUE(plain) << plain.message();
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "[1,2]");
  Result<ApiAnswer> chunked = api_get(server.path(), "/x");
  ASSERT_TRUE(chunked) << chunked.message();
  EXPECT_EQ(chunked->body, "[1,2]");
  // An HTTP error status is still an answer: the result holds a value, and judging the status is
  // left to the caller.
  EXPECT_EQ(api_get(server.path(), "/x")->status, 404);
  EXPECT_EQ(api_get(server.path(), "/x").message(), "the API answered: SSH-2.0-OpenSSH");
  EXPECT_EQ(api_get(server.path(), "/x").message(), "the API's answer broke off within a chunk");
  EXPECT_EQ(api_get(server.path(), "/x").message(), "the API's answer ended within its head");
  EXPECT_FALSE(api_get(missing, "/x"));

  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().front(), "GET /v4.0.0/libpod/containers/json?all=true HTTP/1.0\r\nHost: podman\r\n\r\n");
}

// The unreachable socket comes first in the list, so this also shows that a failed connection
// moves on to the next socket and not straight to the command.
TEST_F(RuntimeApiTest, TheListingComesFromTheFirstSocketThatAnswersWithoutAPodmanProcess) {
  server.answer({kOk, kListing});
  context.podman_sockets = {missing, server.path()};
  std::string socket;
  auto listing = list_containers(context, "podman", &socket);
  ASSERT_TRUE(std::holds_alternative<ContainerTable>(listing));
  EXPECT_EQ(std::get<ContainerTable>(listing).size(), 2u);
  EXPECT_EQ(socket, server.path());
  EXPECT_TRUE(world.runner.calls().empty());

  // Detection asks for the listing anew, so it needs an answer of its own. The socket that gave it
  // is kept in the runtime for later questions.
  server.answer({kOk, kListing});
  const Result<Runtime> runtime = detect_runtime(context);
  ASSERT_TRUE(runtime) << runtime.message();
  EXPECT_EQ(runtime->program, "podman");
  EXPECT_EQ(runtime->api_socket, server.path());
  EXPECT_EQ(runtime->containers.at("vantro-probe").recipe_label, "0a1b2c3d4e5f6a7b");
  EXPECT_TRUE(world.runner.calls().empty());
}

// No socket, a service that fails, or an answer that is not a listing: the command answers,
// and the runtime names no socket. Docker never asks Podman's API.
TEST_F(RuntimeApiTest, WhatTheApiDoesNotAnswerTheCommandDoes) {
  const struct {
    const char* name;
    std::vector<SocketAnswer> answers;
  } cases[] = {
      {"no answer", {}},
      {"status 500", {{{"HTTP/1.0 500 Internal Server Error\r\n\r\n{}"}}}},
      {"not a listing", {{{kOk, "{\"cause\":\"x\"}"}}}},
      {"cut off", {{{kOk, "[{\"Names\":[\"vantro-probe\"]"}}}},
  };
  for (const auto& c : cases) {
    // A new world for each case, so that the commands compared below are those of this case alone.
    // The server is shared, which is why the answers are queued inside the loop.
    FakeWorld fresh;
    CoreContext asking = fresh.context(folder.path());
    asking.podman_sockets = {server.path()};
    for (const SocketAnswer& answer : c.answers) server.answer(answer);
    // The command's wording differs from the API's on purpose: "Exited (0) 2 seconds ago" has to
    // come out as the same state, "exited".
    fresh.runner.reply(kPodmanPs, "vantro-probe\tExited (0) 2 seconds ago\tmap[]\n");
    const Result<Runtime> runtime = detect_runtime(asking);
    ASSERT_TRUE(runtime) << c.name << ": " << runtime.message();
    EXPECT_EQ(runtime->containers.at("vantro-probe").state, "exited") << c.name;
    EXPECT_EQ(runtime->api_socket, "") << c.name;
    EXPECT_EQ(fresh.runner.command_lines(), std::vector<std::string>{kPodmanPs}) << c.name;
  }

  context.podman_sockets = {server.path()};
  world.runner.reply("docker ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}", "");
  // The server has already counted the requests of the cases above, so the check is that the
  // number does not grow.
  const std::size_t asked_before = server.requests().size();
  EXPECT_TRUE(std::holds_alternative<ContainerTable>(list_containers(context, "docker")));
  EXPECT_EQ(server.requests().size(), asked_before);
}

// An absent image and an unreachable socket both end in the command, and there its exit code
// decides: 1 is absent, 0 is present.
TEST_F(RuntimeApiTest, OnlyAPresentImageIsTakenFromTheApi) {
  const Runtime through_api{"podman", "Podman", {}, server.path()};
  server.answer({"HTTP/1.0 204 No Content\r\n\r\n"});
  EXPECT_TRUE(image_present(context, through_api, "127.0.0.1:5000/velmo-test:1.0"));
  EXPECT_TRUE(world.runner.calls().empty());
  // The slashes and colons of the image reference stay as they are in the path.
  EXPECT_EQ(server.requests().back(),
            "GET /v4.0.0/libpod/images/127.0.0.1:5000/velmo-test:1.0/exists HTTP/1.0\r\nHost: podman\r\n\r\n");

  // Absent, or no answer: the command decides.
  server.answer({"HTTP/1.0 404 Not Found\r\n\r\n{\"response\":404}"});
  world.runner.reply("podman image exists registry.example/app:1.0", "", 1);
  EXPECT_FALSE(image_present(context, through_api, "registry.example/app:1.0"));
  world.runner.reply("podman image exists registry.example/app:1.0", "", 0);
  EXPECT_TRUE(image_present(context, Runtime{"podman", "Podman", {}, missing}, "registry.example/app:1.0"));
  // One command for the 404 and one for the missing socket; the 204 added none.
  EXPECT_EQ(world.runner.command_lines().size(), 2u);
}

// Done (204) or so already (304): no podman process. Anything else: the command, whose
// message a failure carries.
TEST_F(RuntimeApiTest, StopAndStartGoThroughTheApiAndFallBackToTheCommand) {
  const Runtime through_api{"podman", "Podman", {}, server.path()};
  server.answer({"HTTP/1.0 204 No Content\r\n\r\n"});
  server.answer({"HTTP/1.0 304 Not Modified\r\n\r\n"});
  EXPECT_TRUE(stop_container(context, through_api, "vantro-probe"));
  EXPECT_TRUE(start_container(context, through_api, "vantro-probe"));
  EXPECT_TRUE(world.runner.calls().empty());
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0],
            "POST /v4.0.0/libpod/containers/vantro-probe/stop HTTP/1.0\r\nHost: podman\r\nContent-Length: 0\r\n\r\n");
  // A 304 has to count as success, since the container is already in the wanted state.
  EXPECT_TRUE(server.requests()[1].starts_with("POST /v4.0.0/libpod/containers/vantro-probe/start HTTP/1.0\r\n"));

  // The API's own "cause" must not reach the message: the command runs after the 500, and its
  // standard error is what gets quoted.
  server.answer({"HTTP/1.0 500 Internal Server Error\r\n\r\n{\"cause\":\"x\"}"});
  world.runner.reply("podman stop vantro-probe", "", 125, "Error: no container with name vantro-probe\n");
  EXPECT_EQ(stop_container(context, through_api, "vantro-probe").message(),
            "\"podman stop vantro-probe\" failed.\n    It said: Error: no container with name vantro-probe");
  world.runner.reply("podman start vantro-probe", "");
  EXPECT_TRUE(start_container(context, Runtime{"podman", "Podman", {}, missing}, "vantro-probe"));
  world.runner.reply("docker stop vantro-probe", "");
  const std::size_t asked = server.requests().size();
  // The runtime has a working socket here, yet no request arrives: the program's name decides
  // whether the API is asked.
  EXPECT_TRUE(stop_container(context, Runtime{"docker", "Docker", {}, server.path()}, "vantro-probe"));
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_EQ(world.runner.command_lines(), (std::vector<std::string>{"podman stop vantro-probe", "podman start vantro-probe",
                                                                    "docker stop vantro-probe"}));
}

// The socket that gave the listing takes the download too: no "podman info" to find it.
TEST_F(RuntimeApiTest, TheListingsSocketServesTheDownload) {
  Recipe recipe;
  recipe.id = "app";
  recipe.name = "App";
  recipe.image = "docker.io/library/app:1.0";
  // Replies in the order of use: the API says 404, the command confirms with exit code 1 that the
  // image is absent, and the API then takes the download. The exit code 0 queued last is for a
  // check by command after the download; the two requests counted below show that no such check
  // goes to the API.
  server.answer({"HTTP/1.0 404 Not Found\r\n\r\n"});
  world.runner.reply("podman image exists docker.io/library/app:1.0", "", 1);
  server.answer({kOk, R"({"status":"Download complete","id":"aaa"})" "\n"});
  world.runner.reply("podman image exists docker.io/library/app:1.0", "", 0);
  const Result<std::string> image = ensure_image(context, Runtime{"podman", "Podman", {}, server.path()}, recipe);
  ASSERT_TRUE(image) << image.message();
  EXPECT_EQ(*image, recipe.image);
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The reference "docker.io/library/app:1.0" is split at its tag into fromImage and tag. The
  // space at the end of the expected text ensures that no further query parameter follows.
  EXPECT_TRUE(requests[1].starts_with("POST /v1.41/images/create?fromImage=docker.io/library/app&tag=1.0 "))
      << requests[1];
  for (const std::string& line : world.runner.command_lines()) EXPECT_FALSE(line.starts_with("podman info")) << line;
}

}  // namespace
}  // namespace velmo::testing
