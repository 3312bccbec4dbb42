// What a recipe names in its environment reaches the app's container only: never the
// environment of podman (where LD_PRELOAD, PATH or HTTPS_PROXY would act on the host's
// programs) and never an argument list. Run as the velmo process against a scripted podman
// that records its own environment and copies the env files it is given.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "support/fake_podman.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

std::string leak_recipe_text(std::uint16_t port) {
  return "services:\n"
         "  leak:\n"
         "    image: registry.example/leak:1.0\n"
         "    ports:\n"
         "      - \"127.0.0.1:${VANTRO_PORT}:8080\"\n"
         "    environment:\n"
         "      LD_PRELOAD: \"/velmo-test/none.so ${LEAK_KEY}\"\n"
         "      HTTPS_PROXY: ${LEAK_KEY}\n"
         "      PLAIN: fixed-text\n"
         "x-velmo:\n"
         "  format: 2\n"
         "  id: leak\n"
         "  name: Leak\n"
         "  category: Test\n"
         "  summary: A recipe that would reach the host.\n"
         "  port: " + std::to_string(port) + "\n"
         "  ready: /health\n"
         "  secrets:\n"
         "    LEAK_KEY: 16\n";
}

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.on("/health", http_response(200, "ok"));
    home.write("recipes/leak.yaml", leak_recipe_text(server.port()));
    podman.listing({}, 1).on("image exists registry.example/leak:1.0", FakePodman::Answer::output(""));
  }
  ProcessResult velmo(const std::vector<std::string>& words) {
    return run_process(VELMO_BINARY, words,
                       velmo_environment_with_path(home.path(), bin.path().string()));
  }
  std::string key() const {
    const std::string settings = read_text(home.path() / "apps/leak/.env");
    const std::size_t at = settings.find("LEAK_KEY=");
    return at == std::string::npos ? std::string() : settings.substr(at + 9, 32);
  }
  // The path after "--env-file" in the run call.
  std::string env_file_of_run() const {
    for (const std::string& call : podman.calls()) {
      const std::size_t at = call.find(" --env-file ");
      if (call.starts_with("run ") && at != std::string::npos) {
        const std::size_t start = at + 12;
        return call.substr(start, call.find(' ', start) - start);
      }
    }
    return {};
  }

  TempFolder home;
  TempFolder bin;
  FakePodman podman{bin.path()};
  HttpServer server;
};

TEST_F(SecretsTest, SecretHoldingEntriesReachTheRuntimeOnlyThroughAnEnvFileThatIsGoneAfterTheRun) {
  podman.on_prefix("run -d --name vantro-leak ", FakePodman::Answer::output("c0ffee\n"));
  const ProcessResult started = velmo({"start", "leak"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  const std::string secret = key();
  ASSERT_EQ(secret.size(), 32u);

  ASSERT_NE(podman.environments().find("== run -d --name vantro-leak"), std::string::npos) << "nothing was recorded";
  std::string environments;  // without the lines that name each call
  for (const std::string& line : split_lines(podman.environments())) {
    if (!line.starts_with("== ")) environments += line + "\n";
  }
  for (const std::string& recipes_own : {std::string("LD_PRELOAD"), std::string("HTTPS_PROXY"), std::string("PLAIN"),
                                         std::string("/velmo-test/none.so"), std::string("fixed-text"), secret}) {
    EXPECT_EQ(environments.find(recipes_own), std::string::npos) << recipes_own << " is in podman's environment";
  }
  for (const std::string& call : podman.calls()) EXPECT_EQ(call.find(secret), std::string::npos) << call;

  const std::string env_file = env_file_of_run();
  ASSERT_FALSE(env_file.empty()) << "no --env-file";
  EXPECT_EQ(podman.env_files(), "== " + env_file + "\nLD_PRELOAD=/velmo-test/none.so " + secret +
                                    "\nHTTPS_PROXY=" + secret + "\n");
  EXPECT_EQ(std::filesystem::path(env_file).parent_path().parent_path(), home.path() / "apps/leak");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(env_file).parent_path())) << "left behind";
  // The entry without a secret stays an argument, as the label has always seen it.
  bool plain_argument = false;
  for (const std::string& call : podman.calls()) plain_argument |= call.find(" -e PLAIN=fixed-text ") != std::string::npos;
  EXPECT_TRUE(plain_argument);
}

TEST_F(SecretsTest, TheEnvFileIsGoneAfterAFailedRunToo) {
  podman.on_prefix("run -d --name vantro-leak ", FakePodman::Answer::failure(125, "Error: no such image\n"));
  const ProcessResult started = velmo({"start", "leak"});
  EXPECT_EQ(started.exit_code, 1);
  EXPECT_TRUE(started.err.ends_with("velmo: Leak could not be started: \"podman run\" failed (exit code 125).\n"))
      << started.err;
  const std::string env_file = env_file_of_run();
  ASSERT_FALSE(env_file.empty());
  EXPECT_NE(podman.env_files().find("HTTPS_PROXY=" + key()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(env_file).parent_path()));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(home.path() / "apps/leak")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".env", "lock"}));  // the settings file and the app's lock
}

#ifndef _WIN32
// A mode that lets others write; on Windows that is a DACL, which wine does not keep.
TEST_F(SecretsTest, ADataFolderOthersMayWriteToIsRefusedByName) {
  ::chmod(home.path().c_str(), 0777);
  const ProcessResult started = velmo({"start", "leak"});
  EXPECT_EQ(started.exit_code, 1);
  EXPECT_EQ(started.err, "velmo: " + home.path().string() +
                             " is not a private folder of yours, so Velmo does not keep secrets in it. It must be a "
                             "folder (not a link) that you own and that no one else may write to.\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "apps"));
  for (const std::string& call : podman.calls()) EXPECT_FALSE(call.starts_with("run ")) << call;
}

#endif

}  // namespace
}  // namespace velmo::testing
