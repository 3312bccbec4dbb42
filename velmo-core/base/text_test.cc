/*
 * Pins down the text helpers at their edges: white space in several bytes, broken UTF-8, number
 * limits and line ends. It also checks the FNV-1a hash from base/fnv1a.h against known values.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/fnv1a.h"

namespace velmo {
namespace {

TEST(WhiteSpace, TrimsTheUnicodeSetAndNothingElse) {
  EXPECT_EQ(trim("\t\n\v\f\r x \u0085\u00a0"), "x");
  EXPECT_EQ(trim("\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000"), "x");
  EXPECT_EQ(trim("\u200bx\u200b"), "\u200bx\u200b");  // zero width space is not white space
  EXPECT_EQ(trim_end("a b  "), "a b");
  EXPECT_EQ(trim_start("  a b"), "a b");
  EXPECT_EQ(trim("\xff "), "\xff");  // invalid bytes are kept
  // ASCII and multi-byte white space mixed at the end, and cut-off sequences before it.
  EXPECT_EQ(trim_end("x \u3000 \t\u00a0 "), "x");
  EXPECT_EQ(trim_end("\u3000 \u2028"), "");
  // The last space goes, but the cut-off sequence E3 80 before it is invalid and stays.
  EXPECT_EQ(trim_end("x\xe3\x80 "), "x\xe3\x80");
  // The stray 80 at the end is no white space, so it also protects the space and the U+3000 in
  // front of it.
  EXPECT_EQ(trim_end("x\xe3\x80\x80 \x80"), "x\xe3\x80\x80 \x80");
  EXPECT_TRUE(contains_white_space("a\u00a0b"));
  EXPECT_FALSE(contains_white_space("ab"));
}

TEST(Utf8, DecodesWithReplacementAndValidates) {
  EXPECT_EQ(decode_utf8_lossy("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(decode_utf8_lossy("\xe2\x82"), "\uFFFD");  // truncated sequence: one replacement
  EXPECT_EQ(decode_utf8_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
  // C0 can never start a sequence, and the AF left over cannot either, so each gets its own
  // replacement.
  EXPECT_EQ(decode_utf8_lossy("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(decode_utf8_lossy("h\u00e9\U0001F600"), "h\u00e9\U0001F600");
  EXPECT_TRUE(is_valid_utf8("h\u00e9\U0001F600"));
  // F5 would lead beyond U+10FFFF, so it is refused as a first byte.
  EXPECT_FALSE(is_valid_utf8("\xf5\x80\x80\x80"));
  // Seven bytes (1 + 2 + 4) make three characters.
  EXPECT_EQ(count_scalars("h\u00e9\U0001F600"), 3u);
}

TEST(Utf8, FindsControlCharactersIncludingC1) {
  EXPECT_TRUE(has_control_character("a\tb"));
  EXPECT_TRUE(has_control_character("a\x7f"));
  EXPECT_TRUE(has_control_character("a\u0085"));
  // U+00A0 is the first value after the C1 range and must not count.
  EXPECT_FALSE(has_control_character("a\u00a0b"));
}

TEST(Numbers, UnsignedDecimalWithOptionalPlus) {
  struct Case {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
  };
  // An expected {} means refused. 65535 and 65536 test the limit from both sides, and "000123"
  // shows that leading zeros are accepted.
  const Case cases[] = {
      {"0", 65535, 0},          {"+8080", 65535, 8080},     {"65535", 65535, 65535},
      {"65536", 65535, {}},     {"", 65535, {}},            {"+", 65535, {}},
      {"-1", 65535, {}},        {"1 ", 65535, {}},          {"0x10", 65535, {}},
      {"++1", 65535, {}},       {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, {}},             {"000123", 65535, 123},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned(c.text, c.max), c.expected) << c.text;
}

TEST(Lines, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\n"), (std::vector<std::string>{"a"}));
  // Only the carriage return next to the line feed belongs to the line end.
  EXPECT_EQ(split_lines("a\r\r\n"), (std::vector<std::string>{"a\r"}));
  EXPECT_EQ(crlf_to_lf("a\r\nb\rc\r\n"), "a\nb\rc\n");
}

TEST(Lower, LowersAsciiAndCommonLetters) {
  EXPECT_EQ(to_lower("Running"), "running");
  EXPECT_EQ(to_lower("\u00c9T\u00c9"), "\u00e9t\u00e9");
}

TEST(Fnv1a, KnownVectors) {
  // With no input the hash is its starting value, so this checks the constant alone.
  EXPECT_EQ(hex16(fnv1a64("")), "cbf29ce484222325");
  EXPECT_EQ(hex16(fnv1a64("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(hex16(fnv1a64("foobar")), "85944171f73967e8");
  // Small values are padded with zeros to 16 digits.
  EXPECT_EQ(hex16(0x1), "0000000000000001");
}

}  // namespace
}  // namespace velmo
