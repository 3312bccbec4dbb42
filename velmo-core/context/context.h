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
#include <string>
#include <string_view>

#include "base/result.h"
#include "catalogue/catalogue_types.h"
#include "platform/clock.h"
#include "platform/opener.h"
#include "platform/probe.h"
#include "platform/program_runner.h"
#include "platform/random.h"
#include "platform/system.h"

namespace velmo {

// Receives the command's lines; write failures are ignored.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

struct CoreContext {
  std::filesystem::path data_folder;
  Catalogue catalogue;
  ProgramRunner* runner = nullptr;
  ProgressSink* output = nullptr;
  AddressProber prober;
  Sleeper sleeper;
  RandomSource random;
  AddressOpener opener;
  System system = kThisSystem;
  // Clocks: progress pacing (steady) and time stamps (wall). Tests give fixed ones.
  SteadyClock steady_now = [] { return std::chrono::steady_clock::now(); };
  WallClock wall_now = [] { return std::chrono::system_clock::now(); };
};

// Writes text and one "\n" to the context's output.
void write_line(const CoreContext& context, std::string_view text);

}  // namespace velmo
