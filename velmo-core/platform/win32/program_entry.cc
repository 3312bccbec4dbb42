#include "platform/program_entry.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/win32/wide_text.h"

namespace velmo {

namespace {

UINT console_output_page = 0;

void restore_console_output_page() {
  if (console_output_page != 0) SetConsoleOutputCP(console_output_page);
}

}  // namespace

void prepare_standard_streams() {
  // Velmo writes "\n" line ends, as on every system; text mode would make them "\r\n".
  for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
  // Its texts are UTF-8. The console's code page belongs to the console, which outlives this
  // program, so the old one is put back at the end.
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    const UINT page = GetConsoleOutputCP();
    if (page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      console_output_page = page;
      std::atexit(restore_console_output_page);
    }
  }
}

std::vector<std::string> words_of_wide_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int index = 1; index < argc; ++index) words.push_back(win32::utf8(argv[index]));
  return words;
}

// The jobs of runs that only ask end their processes with this one.
void end_asking_children_with_program() {}

// Ctrl-C ends a console program on Windows without a handler of this program's.
void remove_file_on_ending_signal(const std::filesystem::path&) {}
void keep_file_on_ending_signal() {}

}  // namespace velmo
