// The helper program of scripts/bench:
//   velmo-bench-tool recipes DATA_FOLDER FIRST COUNT   small recipes into DATA_FOLDER/recipes
//   velmo-bench-tool slow-recipe DATA_FOLDER NUMBER    the app that answers after 1 s
//   velmo-bench-tool check-recipe FILE                 the recipe with helpers
//   velmo-bench-tool large-recipe FILE                 the largest recipe the catalogue takes
//   velmo-bench-tool sha256 FILE                       Velmo's SHA-256 of a file, like sha256sum,
//                                                      read as the update check reads its installer
//   velmo-bench-tool ready-apps COUNT                  COUNT ready apps on loopback ports, printed
//                                                      one a line, until standard input ends
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/sha256.h"
#include "base/text.h"
#include "platform/installer.h"
#include "bench_recipes.h"
#include "ready_apps.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: velmo-bench-tool recipes DATA_FOLDER FIRST COUNT | slow-recipe DATA_FOLDER NUMBER | "
               "check-recipe FILE | large-recipe FILE | sha256 FILE | ready-apps COUNT\n");
  return 2;
}

int write_text(const char* path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return file ? 0 : 1;
}

int print_sha256(const char* path) {
  velmo::Result<velmo::InstallerFile> file = velmo::InstallerFile::open(path);
  if (!file) return 1;
  velmo::Sha256 digest;
  if (!file->read([&digest](std::string_view piece) { digest.update(piece); })) return 1;
  const velmo::Sha256::Digest sum = digest.finish();
  std::printf("%s  %s\n", velmo::to_hex(sum.data(), sum.size()).c_str(), path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "recipes") == 0) {
    return velmo::bench::write_small_recipes(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "slow-recipe") == 0) {
    return velmo::bench::write_slow_recipe(argv[2], std::atoi(argv[3])) ? 0 : 1;
  }
  if (argc != 3) return usage();
  if (std::strcmp(argv[1], "check-recipe") == 0) return write_text(argv[2], velmo::bench::recipe_with_helpers());
  if (std::strcmp(argv[1], "large-recipe") == 0) return write_text(argv[2], velmo::bench::large_recipe(65536));
  if (std::strcmp(argv[1], "sha256") == 0) return print_sha256(argv[2]);
  if (std::strcmp(argv[1], "ready-apps") == 0) return velmo::bench::serve_ready_apps(std::atoi(argv[2]));
  return usage();
}
