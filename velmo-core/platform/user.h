// Facts about the user this process runs as. Safe from any thread.
#pragma once

namespace velmo {

// True when the process has the system's highest rights (root on Linux and macOS); always
// false on Windows, where no choice of the core depends on it.
bool running_as_superuser();

}  // namespace velmo
