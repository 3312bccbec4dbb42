// Google Benchmark figures of the core: the reader and the recipe rules per recipe, the
// catalogue with added recipes, SHA-256. scripts/bench runs this with repetitions and puts
// the medians into its table.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "bench_recipes.h"
#include "catalogue/builtin_recipes.h"
#include "catalogue/catalogue.h"
#include "catalogue/kept_catalogue.h"
#include "recipe/recipe_check.h"
#include "recipe/yaml_reader.h"

namespace velmo::bench {
namespace {

// A data folder of its own under the system's temporary folder, removed at the end.
class DataFolder {
 public:
  // The random number in the name keeps runs at the same time apart. A failure to make the folder
  // or write a recipe only leaves ok_ false, so callers must ask ok() before they measure.
  explicit DataFolder(int recipes) {
    path_ = std::filesystem::temp_directory_path() / ("velmo-bench-" + std::to_string(std::random_device{}()));
    std::error_code error;
    std::filesystem::create_directories(path_, error);
    ok_ = !error && (recipes == 0 || write_small_recipes(path_, 1, recipes));
  }
  // The error code keeps a failed removal from throwing out of the destructor; what could not be
  // removed stays behind.
  ~DataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  bool ok() const { return ok_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool ok_ = false;
};

// The check before the loop matters because a refused recipe would time a refusal, not the whole
// check. After SkipWithError the loop body does not run.
void check_text(benchmark::State& state, const std::string& text) {
  if (!check_recipe(text)) state.SkipWithError("the recipe does not pass its check");
  for (auto _ : state) benchmark::DoNotOptimize(check_recipe(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CheckRecipe_Builtin(benchmark::State& state) {
  // The arguments 0 to 3 are indexes into the built-in texts; at() throws should there be fewer
  // than four.
  check_text(state, builtin_recipe_texts().at(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CheckRecipe_Builtin)->ArgName("builtin")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_CheckRecipe_WithHelpers(benchmark::State& state) { check_text(state, recipe_with_helpers()); }
BENCHMARK(BM_CheckRecipe_WithHelpers)->Unit(benchmark::kMicrosecond);

void BM_CheckRecipe_Large(benchmark::State& state) { check_text(state, large_recipe(65536)); }
BENCHMARK(BM_CheckRecipe_Large)->Unit(benchmark::kMicrosecond);

// Reads the same text as BM_CheckRecipe_Large, so the two times can be set side by side.
void BM_ReadDocument_Large(benchmark::State& state) {
  const std::string text = large_recipe(65536);
  for (auto _ : state) benchmark::DoNotOptimize(read_document(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadDocument_Large)->Unit(benchmark::kMicrosecond);

void BM_LoadCatalogue(benchmark::State& state) {
  const DataFolder folder(static_cast<int>(state.range(0)));
  if (!folder.ok()) state.SkipWithError("the data folder could not be made");
  (void)builtin_recipes();  // checked once per process, as in the programs
  for (auto _ : state) {
    const Catalogue catalogue = load_catalogue(folder.path());
    if (catalogue.recipes.size() != 4 + static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("an added recipe was not used");
      break;
    }
  }
}
BENCHMARK(BM_LoadCatalogue)->ArgName("added")->Arg(0)->Arg(20)->Arg(100)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The same folder as the first load after a change finds it: every file checked anew, and
// the checked catalogue kept again.
void BM_LoadCatalogue_CheckedAnew(benchmark::State& state) {
  const DataFolder folder(static_cast<int>(state.range(0)));
  if (!folder.ok()) state.SkipWithError("the data folder could not be made");
  (void)builtin_recipes();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove(kept_catalogue_path(folder.path()), ignored);
    state.ResumeTiming();
    benchmark::DoNotOptimize(load_catalogue(folder.path()));
  }
}
BENCHMARK(BM_LoadCatalogue_CheckedAnew)->ArgName("added")->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_Sha256(benchmark::State& state) {
  // The argument 1 << 20 makes this 1048576 bytes, filled before the timing starts.
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'v');
  for (auto _ : state) benchmark::DoNotOptimize(sha256(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256)->ArgName("bytes")->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmo::bench

BENCHMARK_MAIN();
