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
#include "containers/program_runner.h"

namespace velmo {

// Receives the command's lines; write failures are ignored.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

// The answer of an HTTP GET to 127.0.0.1: whether a status line came, and its status.
struct ProbeAnswer {
  bool answered = false;
  std::uint16_t status = 0;  // meaningful only when answered
};
using AddressProber = std::function<ProbeAnswer(std::uint16_t port, const std::string& path)>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// Fills the buffer, or fails with "The operating system gave no random data."
using RandomSource = std::function<Outcome(unsigned char* buffer, std::size_t size)>;
using AddressOpener = std::function<Outcome(const std::string& address)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct CoreContext {
  std::filesystem::path data_folder;
  Catalogue catalogue;
  ProgramRunner* runner = nullptr;
  ProgressSink* output = nullptr;
  AddressProber prober;
  Sleeper sleeper;
  RandomSource random;
  AddressOpener opener;
  std::string system_name = "linux";  // "windows", "macos" or "linux"
  // Clocks: progress pacing (steady) and time stamps (wall). Tests give fixed ones.
  SteadyClock steady_now = [] { return std::chrono::steady_clock::now(); };
  WallClock wall_now = [] { return std::chrono::system_clock::now(); };
};

// Writes text and one "\n" to the context's output.
void write_line(const CoreContext& context, std::string_view text);

}  // namespace velmo
