// CoreContext: what every command and core operation receives. The console program builds
// one at start; the desktop program builds one per job. Its functions are called from the
// thread that runs the command.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "catalogue/catalogue_types.h"
#include "context/progress.h"
#include "platform/clock.h"
#include "platform/opener.h"
#include "platform/probe.h"
#include "platform/program_runner.h"
#include "platform/random.h"
#include "platform/system.h"

namespace velmo {

// How long waits may last before they are told (containers/long_waits.h). Measured by the
// context's steady clock.
struct Patience {
  // A bounded step (an image question, a network question) still running: named once.
  std::chrono::milliseconds slow_step{std::chrono::seconds(5)};
  // A download without news from the registry: told once, and then ended as failed.
  std::chrono::milliseconds download_quiet{std::chrono::seconds(60)};
  std::chrono::milliseconds download_given_up{std::chrono::minutes(10)};
  // How often a download stream without bytes is looked at (a real wait of the socket).
  std::chrono::milliseconds download_look{std::chrono::seconds(1)};
};

struct CoreContext {
  std::filesystem::path data_folder;
  Catalogue catalogue;
  ProgramRunner* runner = nullptr;
  ProgressSink* output = nullptr;
  AddressProber prober;
  // Whether the prober may be called from several threads at once (the real one may): the
  // readiness of many apps is then asked side by side (containers/app_state.h).
  bool probes_at_once = false;
  Sleeper sleeper;
  RandomSource random;
  AddressOpener opener;
  System system = kThisSystem;
  // Where Podman's API may answer (containers/runtime_api.h), tried in order before a podman
  // process is started for the listing or an image question. Empty: none is tried.
  std::vector<std::string> podman_sockets;
  // The host's request to stop the operation (the desktop program's quit, a cancelled job).
  // Outside programs are ended, waits and downloads give up, and the operation returns a
  // failure. The console program never asks for one.
  std::stop_token stop;
  // Clocks: progress pacing (steady) and time stamps (wall). Tests give fixed ones.
  SteadyClock steady_now = [] { return std::chrono::steady_clock::now(); };
  WallClock wall_now = [] { return std::chrono::system_clock::now(); };
  Patience patience;
};

// Writes text and one "\n" to the context's output.
void write_line(const CoreContext& context, std::string_view text);

// Waits through the context's sleeper; false when a stop was requested (before or during
// the wait), so that a loop can give up at once.
bool wait_unless_stopped(const CoreContext& context, std::chrono::milliseconds duration);

// A runner call that the context's stop request ends.
RunControl stoppable(const CoreContext& context);

// The same, for an attached run whose output lines go to the context's sink (program_line)
// instead of the terminal, so that a host without a console sees them too.
RunControl output_to_sink(const CoreContext& context);

}  // namespace velmo
