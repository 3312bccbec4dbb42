/*
 * Feeds chosen pieces through a splitter and compares the lines received, covering cuts at line
 * feeds, the leftover at the end and the size limit.
 */
#include "platform/output_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmo {
namespace {

std::vector<std::string> lines_of(const std::vector<std::string>& pieces) {
  std::vector<std::string> lines;
  // A named local because the splitter keeps only a reference to it, so it must outlive the
  // splitter.
  const OutputLineReceiver receiver = [&lines](OutputStream stream, std::string_view line) {
    EXPECT_EQ(stream, OutputStream::Error);
    lines.emplace_back(line);
  };
  OutputLineSplitter splitter(OutputStream::Error, receiver);
  for (const std::string& piece : pieces) splitter.feed(piece);
  splitter.finish();
  return lines;
}

TEST(OutputLines, AreCutAtLineFeedsHoweverTheBytesArrive) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {{"one\ntwo\n"}, {"one", "two"}},
      {{"on", "e\nt", "wo\n"}, {"one", "two"}},
      {{"crlf\r\n", "cr\r", "\n"}, {"crlf", "cr"}},
      {{"\n\nx\n"}, {"", "", "x"}},
      {{"no end"}, {"no end"}},                                   // the last piece is a line of its own
      {{"50 %\r75 %\r100 %\n"}, {"50 %\r75 %\r100 %"}},           // rewritten in place: one line, as shown
      {{"a\xff" "b\n"}, {"a\xEF\xBF\xBD" "b"}},                   // invalid UTF-8 replaced
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.pieces), c.lines);
}

TEST(OutputLines, ALineWithoutEndIsHandedOverBeforeItFillsMemory) {
  const std::string long_piece(40 * 1024, 'x');
  // The first 40 KiB stay below the 64 KiB limit; the second make 80 KiB, handed over whole
  // because the limit is checked only after a piece is added. The third wait for the line feed.
  const std::vector<std::string> lines = lines_of({long_piece, long_piece, long_piece, "\n"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 80u * 1024);
  EXPECT_EQ(lines[1].size(), 40u * 1024);
}

}  // namespace
}  // namespace velmo
