// page-document FILE: writes the document the window loads, fonts and all, to FILE, for a look
// at it in a browser.
#include <cstdio>
#include <fstream>

#include "page/built_in_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: page-document FILE\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  const std::string page = velmo::desktop::built_in_page();
  out.write(page.data(), static_cast<std::streamsize>(page.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "page-document: %s could not be written\n", argv[1]);
    return 1;
  }
  return 0;
}
