// Recipes made up for measuring: small apps of the end-to-end test image (numbered, each
// with its own id, port and volume), a recipe with helpers for the check comparison, and a
// recipe as large as the catalogue takes. Every text passes the recipe rules and the
// catalogue's checks against the built-in apps and against each other.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace velmo::bench {

// "bench-{number}" (two digits at least), port 36100 + number, image localhost/velmo-test:1.0
// answering on /health, one volume. number from 1 to 999.
std::string small_recipe(int number);

// Writes small_recipe(first) ... small_recipe(first + count - 1) as recipes/bench-{n}.yaml in
// the data folder; false when a file could not be written.
bool write_small_recipes(const std::filesystem::path& data_folder, int first, int count);

// Writes slow_recipe(number) as recipes/bench-{n}.yaml.
bool write_slow_recipe(const std::filesystem::path& data_folder, int number);

// The same app, in format 2, whose server starts only after 1 s ("sleep 1" before the
// image's own start): an app that is slow to answer.
std::string slow_recipe(int number);

// "bench-board": the app and two helpers, volumes, a secret and settings with defaults;
// port 36000.
std::string recipe_with_helpers();

// Format 2 with eight containers and long environments, at most limit bytes and within a
// few hundred bytes of it; port 36001.
std::string large_recipe(std::size_t limit);

}  // namespace velmo::bench
