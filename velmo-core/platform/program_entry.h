// The entry of a console program on this system, around a function that takes the argument
// words (UTF-8, without the program name) and gives the exit code:
//
//   int run(const std::vector<std::string>& words);
//   VELMO_PROGRAM_ENTRY(run)
//
// On Windows the entry is wmain (linked with -municode): the words arrive as UTF-16 and are
// turned into UTF-8 whatever the ANSI code page; the standard streams are binary ("\n" stays
// "\n") and a console shows UTF-8. Elsewhere it is main, and a reader that went away (velmo
// list | head -1) makes writes fail instead of ending the program with a signal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmo {

// Sets up the standard streams as above; called once, first thing.
void prepare_standard_streams();

// Once SIGTERM, SIGINT or SIGHUP (one not ignored when the program started) ends the
// program, the children of runs that only ask end with it (end_asking_children) instead of
// running on under init; the program then ends by the signal as before. Nothing on Windows,
// whose jobs do that.
void end_asking_children_with_program();

// While a file is named here, the ending by one of those signals deletes it first, so that a
// download broken off with Ctrl-C leaves no partial file; keep_file_on_ending_signal takes
// the name back. One file at a time; the path is copied. Nothing on Windows.
void remove_file_on_ending_signal(const std::filesystem::path& file);
void keep_file_on_ending_signal();

#if defined(_WIN32)
std::vector<std::string> words_of_wide_arguments(int argc, wchar_t** argv);
#define VELMO_PROGRAM_ENTRY(run)                                      \
  int wmain(int argc, wchar_t** argv) {                               \
    velmo::prepare_standard_streams();                                \
    velmo::end_asking_children_with_program();                        \
    return run(velmo::words_of_wide_arguments(argc, argv));           \
  }
#else
#define VELMO_PROGRAM_ENTRY(run)                                      \
  int main(int argc, char** argv) {                                   \
    velmo::prepare_standard_streams();                                \
    velmo::end_asking_children_with_program();                        \
    return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)); \
  }
#endif

}  // namespace velmo
