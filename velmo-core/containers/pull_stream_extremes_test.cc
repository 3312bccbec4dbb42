// Progress lines for layers whose reported sizes are far beyond any real image: found by
// fuzzing the pull-stream reader. The line must still be written, with a defined number.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "containers/image_download.h"
#include "containers/pull_stream.h"

namespace velmo {
namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

std::string expected_line(std::uint64_t done, std::uint64_t all, const std::string& percent) {
  return "Downloading: " + format_size(done) + " of " + format_size(all) + " (" + percent + " %) ...";
}

TEST(PullStreamExtremes, PercentOfHugeCountsIsDefined) {
  struct Case {
    std::uint64_t current, total;
    std::string percent;
  };
  const Case cases[] = {
      {10'000'000'000'000'000'000u, 1'000'000'000'000'000'000u, "1000"},  // beyond the exact path, still fits
      {10'000'000'000'000'000'000u, 1, std::to_string(kLargest)},         // the percent itself does not fit
      {kLargest, 1, std::to_string(kLargest)},
  };
  for (const Case& c : cases) {
    const std::vector<LayerProgress> layers{{"a", c.current, true, c.total}};
    EXPECT_EQ(progress_line(layers), expected_line(c.current, c.total, c.percent)) << c.current << "/" << c.total;
  }
}

TEST(PullStreamExtremes, ReaderWritesALineForALayerBeyondItsTotal) {
  int ticks = 0;
  std::vector<std::string> lines;
  PullStreamReader reader([&ticks] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(ticks += 3); },
                          [&lines](const std::string& line) { lines.push_back(line); });
  reader.feed("HTTP/1.1 200 OK\r\n\r\n"
              R"({"status":"Downloading","progressDetail":{"current":8888888888888888805,"total":10},"id":"a"})"
              "\n");
  ASSERT_TRUE(reader.finish().ok());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], expected_line(8888888888888888805u, 10, std::to_string(kLargest)));
}

}  // namespace
}  // namespace velmo
