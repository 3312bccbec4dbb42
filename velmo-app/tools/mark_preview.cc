// mark-preview SIZE FILE.png: writes the Velmo mark at SIZE by SIZE pixels as a PNG file, for
// a look at the drawing and for the icon files of the installed program.
#include <cstdio>
#include <fstream>
#include <string>

#include "base/text.h"
#include "logic/mark.h"
#include "logic/png.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: mark-preview SIZE FILE.png\n", stderr);
    return 1;
  }
  const std::optional<std::uint64_t> size = velmo::parse_unsigned(argv[1], 4096);
  if (!size || *size == 0) {
    std::fputs("mark-preview: SIZE is a whole number from 1 to 4096.\n", stderr);
    return 1;
  }
  const std::string png = velmo::desktop::encode_png(velmo::desktop::draw_mark(static_cast<int>(*size)));
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "mark-preview: %s could not be written.\n", argv[2]);
    return 1;
  }
  return 0;
}
