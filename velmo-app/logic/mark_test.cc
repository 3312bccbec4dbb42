// The mark's pixels, and the PNG file that carries them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "logic/mark.h"
#include "logic/png.h"
#include "support/temp_folder.h"

namespace velmo::desktop {
namespace {

std::string pixel(const Image& image, int column, int row) {
  const std::size_t at = (static_cast<std::size_t>(row) * image.size + column) * 4;
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", image.rgba[at], image.rgba[at + 1], image.rgba[at + 2],
                image.rgba[at + 3]);
  return text;
}

TEST(DrawMark, PixelsOfTheTrayIcon) {
  const Image image = draw_mark(32);
  ASSERT_EQ(image.size, 32);
  ASSERT_EQ(image.rgba.size(), 32u * 32u * 4u);
  struct Case {
    const char* where;
    int column;
    int row;
    const char* rgba;
  };
  const Case cases[] = {
      {"corner, outside the square", 0, 0, "00000000"},
      {"centre of the dot (18, 11)", 16, 9, "6a4b9eff"},
      {"left stroke at x = 9", 7, 16, "171c18ff"},
      {"square, away from every stroke", 16, 25, "edf0ebff"},
      // The right edge of the square (34.5 units) leaves 12 of pixel 30's 16 samples inside.
      {"at the square's right edge", 30, 16, "edf0ebbf"},
  };
  for (const Case& c : cases) EXPECT_EQ(pixel(image, c.column, c.row), c.rgba) << c.where;
}

TEST(DrawMark, TheTaskbarSizeIsTheCheckedInPicture) {
  // testdata/mark-128.png was looked at by eye; the PNG writer adds nothing but the frame.
  const std::string fixture = velmo::testing::read_text(VELMO_APP_TEST_DATA "/mark-128.png");
  ASSERT_FALSE(fixture.empty());
  EXPECT_TRUE(encode_png(draw_mark(128)) == fixture);
}

// The icons kept for the tray and the windows are the mark at their sizes, the same each time.
TEST(DrawMark, TheKeptIconsAreTheMarkAtTheirSizes) {
  const IconMarks& marks = icon_marks();
  EXPECT_EQ(marks.at_64.size, 64);
  EXPECT_TRUE(marks.at_64.rgba == draw_mark(64).rgba);
  EXPECT_TRUE(encode_png(marks.at_128) == velmo::testing::read_text(VELMO_APP_TEST_DATA "/mark-128.png"));
  EXPECT_EQ(&icon_marks(), &marks);
}

TEST(DrawMark, NoSizeNoPixels) {
  EXPECT_TRUE(draw_mark(0).rgba.empty());
  EXPECT_EQ(draw_mark(1).rgba.size(), 4u);
}

TEST(Png, ChecksumsOfKnownTexts) {
  EXPECT_EQ(crc32("IEND"), 0xae426082u);  // every PNG's last four bytes
  EXPECT_EQ(crc32("123456789"), 0xcbf43926u);
  EXPECT_EQ(adler32("Wikipedia"), 0x11e60398u);
  EXPECT_EQ(adler32(""), 1u);
}

TEST(Png, FrameAndStoredBlocks) {
  const std::string png = encode_png(draw_mark(128));
  ASSERT_GT(png.size(), 100u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 13), std::string("\0\0\0\x80\0\0\0\x80\x08\x06\0\0\0", 13));
  // 128 rows of a filter byte and 512 bytes: 65,664 bytes, more than one stored block holds.
  const std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  EXPECT_EQ(png.substr(idat + 4, 2), "\x78\x01");
  EXPECT_EQ(static_cast<unsigned char>(png[idat + 6]), 0u) << "the first block is not the last";
  EXPECT_EQ(png.substr(idat + 7, 4), std::string("\xff\xff\0\0", 4));
  EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}

}  // namespace
}  // namespace velmo::desktop
