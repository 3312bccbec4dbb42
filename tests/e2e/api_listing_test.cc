// The container listing through Podman's API against the real Podman: in every state the
// suite makes, it gives the table the listing command gives; and with the API answering,
// listing, stopping and starting a stopped app run no podman process at all.
#include <gtest/gtest.h>

#include <algorithm>

#include "containers/runtime.h"
#include "containers/runtime_api.h"
#include "e2e/podman_world.h"
#include "platform/system_runner.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

// An app and a helper of the test image; the helper serves nothing the app needs.
std::string helper_recipe(const std::string& id, const std::string& name, int port) {
  return fill(R"(services:
  {id}:
    image: {image}
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
  side:
    image: {image}
x-velmo:
  format: 2
  id: {id}
  name: {name}
  category: Tests
  summary: A test app with a helper.
  port: {port}
  ready: /health
)",
              {{"id", id}, {"name", name}, {"port", std::to_string(port)}, {"image", kLocalImage}});
}

class ApiListingTest : public PodmanWorld {
 protected:
  void SetUp() override {
    PodmanWorld::SetUp();
    if (IsSkipped()) return;
    // As velmo chooses it: the socket of the Podman that this user's podman talks to.
    sockets_ = podman_api_sockets_here(System::Linux);
    ASSERT_FALSE(sockets_.empty()) << "no socket of Podman's API for this user";
    ASSERT_TRUE(list_containers_through_api(sockets_))
        << "Podman's API does not answer on " << sockets_.front() << ": scripts/e2e-runtime start runs it";
  }

  // The test's own containers of a table; others may come and go meanwhile.
  ContainerTable own(const ContainerTable& table) const {
    ContainerTable mine;
    for (const auto& [name, entry] : table) {
      if (belongs_to_apps(name, ids_)) mine[name] = entry;
    }
    return mine;
  }

  void expect_the_same_tables(const std::string& when) {
    SystemRunner runner(/*hide_console=*/false);
    auto command = list_containers(runner, "podman");
    ASSERT_TRUE(std::holds_alternative<ContainerTable>(command)) << when;
    std::optional<ApiListing> api = list_containers_through_api(sockets_);
    ASSERT_TRUE(api) << when;
    const ContainerTable expected = own(std::get<ContainerTable>(command));
    const ContainerTable got = own(api->containers);
    ASSERT_EQ(got.size(), expected.size()) << when;
    for (const auto& [name, entry] : expected) {
      ASSERT_EQ(got.count(name), 1u) << when << ": " << name;
      EXPECT_EQ(got.at(name).state, entry.state) << when << ": " << name;
      EXPECT_EQ(got.at(name).recipe_label, entry.recipe_label) << when << ": " << name;
    }
  }

  // The podman commands velmo ran for these words.
  std::vector<std::string> calls_of(const std::vector<std::string>& words, ProcessResult* result = nullptr) {
    const std::size_t before = podman_calls().size();
    const ProcessResult ran = velmo(words);
    EXPECT_TRUE(succeeded(ran));
    if (result != nullptr) *result = ran;
    const std::vector<std::string> all = podman_calls();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }

  std::vector<std::string> sockets_;
};

TEST_F(ApiListingTest, GivesTheCommandsTableInEveryStateAndSparesItsProcesses) {
  own_apps({"e2a-one", "e2a-two"});
  const int one_port = free_port();
  const int two_port = free_port();
  add_recipe("e2a-one", simple_recipe("e2a-one", "E2A One", one_port));
  add_recipe("e2a-two", helper_recipe("e2a-two", "E2A Two", two_port));
  expect_the_same_tables("not installed");

  // A first start with the image present: the container's creation is the one process.
  const std::vector<std::string> first = calls_of({"start", "e2a-one"});
  ASSERT_EQ(first.size(), 1u) << ::testing::PrintToString(first);
  EXPECT_EQ(first[0].rfind("run ", 0), 0u) << first[0];
  ASSERT_TRUE(succeeded(velmo({"start", "e2a-two"})));
  expect_the_same_tables("running");

  ProcessResult listed;
  EXPECT_EQ(calls_of({"list"}, &listed), std::vector<std::string>{});
  EXPECT_TRUE(contains(lines_of(listed.out), list_line("e2a-one", "ready", one_port))) << listed.out;

  podman_text({"stop", "vantro-e2a-two-side"});
  expect_the_same_tables("a helper stopped");
  EXPECT_TRUE(contains(list_output(), list_line("e2a-two", "partly running", two_port)));

  ProcessResult stopped;
  EXPECT_EQ(calls_of({"stop", "e2a-one"}, &stopped), std::vector<std::string>{});
  EXPECT_EQ(stopped.out, "E2A One is stopped.\n");
  EXPECT_EQ(inspect("vantro-e2a-one", "{{.State.Status}}"), "exited");
  expect_the_same_tables("stopped");
  EXPECT_TRUE(contains(list_output(), list_line("e2a-one", "exited", one_port)));
  ProcessResult started;
  EXPECT_EQ(calls_of({"start", "e2a-one"}, &started), std::vector<std::string>{});
  EXPECT_EQ(started.out, "Starting E2A One with Podman ...\n" + waited_lines("E2A One", one_port));

  podman_text({"create", "--name", "vantro-e2a-one-made", kLocalImage});
  podman_text({"create", "--name", "vantro-e2a-one-ready", kLocalImage});
  podman_text({"init", "vantro-e2a-one-ready"});
  podman_text({"pause", "vantro-e2a-two"});
  expect_the_same_tables("created, initialized and paused");
  EXPECT_TRUE(contains(list_output(), list_line("e2a-two", "paused", two_port)));
  podman_text({"unpause", "vantro-e2a-two"});
}

}  // namespace
}  // namespace velmo::testing
