// The pull-stream reader on any answer, cut into pieces at places the input chooses, so
// that every split of a line, a header or a chunk is tried. The first byte chooses: its
// lowest bit whether the stream ends with a read error, the rest the first piece's size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "containers/pull_stream.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmo::fuzz::require;
  if (size == 0) return 0;
  const bool read_error = (data[0] & 1) != 0;
  std::size_t piece = 1 + (data[0] >> 1);

  int ticks = 0;
  std::vector<std::string> lines;
  velmo::PullStreamReader reader(
      [&ticks] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(ticks++); },
      [&lines](const std::string& line) { lines.push_back(line); });

  std::string_view rest = velmo::fuzz::as_text(data + 1, size - 1);
  bool open = true;
  while (!rest.empty()) {
    const std::size_t take = std::min(piece, rest.size());
    const bool still_open = reader.feed(rest.substr(0, take));
    require(open || !still_open, "a settled answer stays settled");
    open = still_open;
    rest.remove_prefix(take);
    piece = 1 + (piece * 7 + 3) % 97;
  }
  const velmo::Outcome outcome = read_error ? reader.read_failed("Connection reset by peer") : reader.finish();
  if (!outcome) require(!outcome.message().empty(), "a failure says why");
  for (const std::string& line : lines) {
    require(velmo::starts_with(line, "Downloading: ") && velmo::ends_with(line, " ..."),
            "progress lines have their one form");
  }
  return 0;
}
