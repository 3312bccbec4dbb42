// Where operations report what they do: one line per call, the lines of outside programs
// that run for them, and the state of an image download as numbers. The console writes the
// lines to its terminal; a host with a window may show the numbers as it likes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_runner.h"

namespace velmo {

// One layer of an image download as the runtime reported it so far.
struct LayerProgress {
  std::string id;
  std::uint64_t current = 0;  // bytes downloaded
  bool total_known = false;
  std::uint64_t total = 0;    // bytes of the layer, once known
};

// The state of one image download; the sums run over every layer seen so far.
struct PullProgress {
  std::string image;
  std::vector<LayerProgress> layers;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool every_total_known = false;  // false while no layer is known
};

// The sums of a download's layers.
PullProgress pull_progress(std::string image, std::vector<LayerProgress> layers);

// Receives an operation's output; write failures are ignored. Called from the thread that
// runs the operation.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;

  // One line of the operation's own, with its "\n".
  virtual void write(std::string_view bytes) = 0;

  // A line that an outside program wrote while it ran for the operation, without its line
  // end. Written as one line, like the operation's own, unless the sink does otherwise.
  virtual void program_line(OutputStream stream, std::string_view line);

  // The state of an image download, at most every quarter of a second and once at its end.
  // The operation also writes progress lines, so a sink that shows lines needs nothing here.
  virtual void progress(const PullProgress& progress) { (void)progress; }
};

}  // namespace velmo
