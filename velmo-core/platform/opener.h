// Opening a web address (or a folder) with the user's own programs: the browser, the file
// manager. Safe from any thread.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace velmo {

using AddressOpener = std::function<Outcome(const std::string& address)>;

// Starts the system's opener for the address (on Linux `xdg-open ADDRESS`) with every
// standard stream on the null device, and returns without waiting for it; the opener is
// reaped when it ends. Only a failure to start it is an error: the system's description,
// as "No such file or directory".
Outcome open_address(const std::string& address);

}  // namespace velmo
