// The built-in catalogue and one SystemRunner used from several threads at once, as the
// desktop program's workers use them: the first use of the built-in recipes is a race
// between the threads, and every captured run has reader threads of its own. The thread
// sanitizer build fails this on a data race; every build checks that no thread sees
// another's output.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "platform/system_runner.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// What one worker does; an empty text when everything was as it should be.
std::string work(const std::filesystem::path& data_folder, SystemRunner& runner, int worker) {
  const Catalogue catalogue = load_catalogue(data_folder);
  if (catalogue.recipes.size() != 5 || !catalogue.warnings.empty() || catalogue.recipes[4].id != "demo") {
    return "the catalogue differs";
  }
  const std::string mine = "worker " + std::to_string(worker);
  for (int round = 0; round < 3; ++round) {
    const auto run = runner.run_captured(VELMO_TEST_CHILD, {"out", mine, "err", mine, "exit", "4"}, 20s);
    if (!run.ok()) return "a captured run failed: " + run.error().text();
    if (run.value().stdout_text != mine || run.value().stderr_text != mine || run.value().exit_code != 4) {
      return "a captured run gave \"" + run.value().stdout_text + "\" and \"" + run.value().stderr_text + "\"";
    }
    const auto attached = runner.run_attached(VELMO_TEST_CHILD, {"exit", "3"}, {}, OutputMode::ErrorsOnly);
    if (!attached.ok()) return "an attached run failed: " + attached.error().text();
    if (attached.value() != 3) {
      return "an attached run ended with " + (attached.value() ? std::to_string(*attached.value()) : "no code");
    }
  }
  return {};
}

TEST(SharedUse, CatalogueAndRunnerServeSeveralThreadsAtOnce) {
  TempFolder data_folder;
  const Result<std::string> demo =
      read_file(std::filesystem::path(VELMO_TEST_DATA) / "recipes" / "valid-format2-one-service.yaml");
  ASSERT_TRUE(demo.ok());
  data_folder.write("recipes/demo.yaml", *demo);

  SystemRunner runner(/*hide_console=*/true);
  std::vector<std::string> problems(8);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    workers.emplace_back([&, i] { problems[i] = work(data_folder.path(), runner, static_cast<int>(i)); });
  }
  for (std::thread& worker : workers) worker.join();
  for (std::size_t i = 0; i < problems.size(); ++i) EXPECT_EQ(problems[i], "") << "worker " << i;
}

}  // namespace
}  // namespace velmo::testing
