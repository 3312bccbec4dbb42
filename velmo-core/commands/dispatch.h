// dispatch_command runs one command from its argument words (without the program name),
// writing only through the context's output. With no words it runs "help".
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "context/context.h"

namespace velmo {

using Words = std::vector<std::string>;

class ListingAhead;

// With ahead, a command whose first question is the runtime's listing takes it from there.
Outcome dispatch_command(CoreContext& context, const Words& words, ListingAhead* ahead = nullptr);

// Whether the command of these words asks the runtime's listing first (list, ls, status),
// so that a ListingAhead can ask it while the catalogue is read.
bool command_lists_first(const Words& words);

// Whether the command of these words works with the catalogue; help, version and unknown
// words do not, so the entry need not read and check every added recipe for them.
bool command_reads_catalogue(const Words& words);

// The help text, line by line, as `help` writes it.
const std::vector<std::string>& help_lines();
std::string help_text();  // the lines joined, each followed by "\n"

}  // namespace velmo
