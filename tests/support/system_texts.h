// The system's own words for the errors the tests provoke on real files and pipes, as Velmo
// passes them on: strerror's on POSIX, FormatMessageW's on Windows (wine has words of its
// own for some codes, so they are asked for, never written out).
#pragma once

#include <string>

namespace velmo::testing {

std::string missing_file_text();      // a file or pipe that is not there
std::string not_a_folder_text();      // a file where a folder is needed
std::string folder_in_the_way_text(); // a folder where a file is written

}  // namespace velmo::testing
