// The helper program of scripts/bench:
//   velmo-bench-tool recipes DATA_FOLDER FIRST COUNT   small recipes into DATA_FOLDER/recipes
//   velmo-bench-tool check-recipe FILE                 the recipe with helpers
//   velmo-bench-tool large-recipe FILE                 the largest recipe the catalogue takes
//   velmo-bench-tool sha256 FILE                       Velmo's SHA-256 of a file, like sha256sum
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/text.h"
#include "bench_recipes.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: velmo-bench-tool recipes DATA_FOLDER FIRST COUNT | check-recipe FILE | large-recipe FILE | "
               "sha256 FILE\n");
  return 2;
}

int write_text(const char* path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return file ? 0 : 1;
}

int print_sha256(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return 1;
  velmo::Sha256 digest;
  std::vector<char> buffer(1 << 20);
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(file.gcount())));
  }
  const velmo::Sha256::Digest sum = digest.finish();
  std::printf("%s  %s\n", velmo::to_hex(sum.data(), sum.size()).c_str(), path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "recipes") == 0) {
    return velmo::bench::write_small_recipes(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
  }
  if (argc != 3) return usage();
  if (std::strcmp(argv[1], "check-recipe") == 0) return write_text(argv[2], velmo::bench::recipe_with_helpers());
  if (std::strcmp(argv[1], "large-recipe") == 0) return write_text(argv[2], velmo::bench::large_recipe(65536));
  if (std::strcmp(argv[1], "sha256") == 0) return print_sha256(argv[2]);
  return usage();
}
