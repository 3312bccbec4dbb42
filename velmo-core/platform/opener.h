// Opening a web address (or a folder) with the user's own programs: the browser, the file
// manager. Safe from any thread.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace velmo {

using AddressOpener = std::function<Outcome(const std::string& address)>;

// The failure of open_address when the system has no opener program at all (on Linux, no
// xdg-open), which callers tell apart from other failures to give the address by hand.
inline constexpr const char* kNoAddressOpener = "no program to open addresses was found";

// Starts the system's opener for the address (on Linux `xdg-open ADDRESS`) with every
// standard stream on the null device, and returns without waiting for it; the opener is
// reaped when it ends. Only a failure to start it is an error: kNoAddressOpener when the
// program is missing, else the system's description.
Outcome open_address(const std::string& address);

}  // namespace velmo
