// Starting the update installer so that it outlives the program that started it. The call
// returns as soon as the installer runs; nobody waits for it (it is reaped when it ends).
// Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmo {

// How the installer's process is created. On Linux "detached" and "new process group" both
// mean a new session (setsid), away from the terminal and the caller's process group;
// "break away from the job" has no counterpart and is ignored.
struct InstallerFlags {
  bool detached = true;
  bool new_process_group = true;
  bool break_away_from_job = true;
};

// "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", then "/TRAY=window" when tray is true.
std::vector<std::string> installer_arguments(bool tray);

// Gives the file its run bit and starts it with installer_arguments(tray), every standard
// stream on the null device and no other descriptor of this process. Failure: the system's
// description of why it could not be started.
Outcome run_installer(const std::filesystem::path& installer, bool tray, const InstallerFlags& flags);

}  // namespace velmo
