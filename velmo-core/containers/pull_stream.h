// Reads the runtime API's answer to an image pull as its bytes arrive: the status line, the
// header lines (a chunked body is unwrapped), then one JSON record per line, turned into a
// progress line at most every 3 seconds and a record of the layers' numbers at most every
// quarter of a second. Pure apart from the clock and the writers it is given, so whole
// answers can be fed to it in tests and fuzzing. One thread per reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/context.h"

namespace velmo {

// "Downloading: {done} of {all} ({percent} %) ..." when every layer knows its total and the
// totals are not 0 in sum; otherwise "Downloading: {done} so far ...".
std::string progress_line(const std::vector<LayerProgress>& layers);

class PullStreamReader {
 public:
  using LineWriter = std::function<void(const std::string& line)>;
  using LayersWriter = std::function<void(const std::vector<LayerProgress>& layers)>;

  PullStreamReader(SteadyClock clock, LineWriter write_progress, LayersWriter write_layers = {});

  // Takes the next bytes. False once the answer is settled (a failure, or the last chunk of
  // a chunked body); later bytes are ignored.
  bool feed(std::string_view bytes);

  // The stream ended. Success means no record reported an error: whether the image arrived
  // is for the caller to find out; the layers are written a last time. Failures carry the
  // final message.
  Outcome finish();

  // Reading failed with the system's description of the error.
  Outcome read_failed(const std::string& error);

  const std::vector<LayerProgress>& layers() const { return layers_; }

 private:
  enum class Phase { StatusLine, Headers, Body };
  enum class Chunk { Size, Data, DataEnd, Finished };

  void take_text(std::string_view bytes);
  void take_chunked(std::string_view& bytes);
  void take_line(const std::string& line);
  void take_header(std::string_view line);
  void take_record(std::string_view line);
  void settle(std::string message);
  void write_layers_now();

  SteadyClock clock_;
  LineWriter write_progress_;
  LayersWriter write_layers_;
  Phase phase_ = Phase::StatusLine;
  bool chunked_ = false;
  Chunk chunk_ = Chunk::Size;
  std::uint64_t chunk_left_ = 0;
  std::string chunk_line_;
  std::string pending_;  // bytes of the line not yet ended by a line feed
  std::optional<std::string> failure_;
  std::vector<LayerProgress> layers_;
  std::chrono::steady_clock::time_point last_progress_{};
  std::optional<std::chrono::steady_clock::time_point> last_layers_;
};

}  // namespace velmo
