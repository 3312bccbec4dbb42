// Writes each built-in recipe text into the folder given as the only argument, as
// builtin-{n}.yaml: seeds for the reader and recipe fuzz targets (fuzz/make-corpus).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/builtin_recipes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write-builtin-recipes FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  int number = 0;
  for (const std::string& text : velmo::builtin_recipe_texts()) {
    std::ofstream file(folder / ("builtin-" + std::to_string(++number) + ".yaml"), std::ios::binary);
    file << text;
    if (!file) return 1;
  }
  return 0;
}
