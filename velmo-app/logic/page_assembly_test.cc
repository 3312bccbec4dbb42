// The page with its fonts put in.
#include <gtest/gtest.h>

#include <string>

#include "logic/page_assembly.h"

namespace velmo::desktop {
namespace {

TEST(Base64, StandardAlphabetAndPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The rows cover remainders of zero, one and two bytes. 0xfb 0xff 0xbf splits into 62, 63, 62,
  // 63, the last two letters of the alphabet. The explicit lengths matter for the zero bytes,
  // where a C string would end.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64(c.bytes), c.text);
  // Long input stays on one line.
  EXPECT_EQ(base64(std::string(300, 'a')).find('\n'), std::string::npos);
}

TEST(PageAssembly, EveryPlaceholderInItsOrder) {
  // GEIST_SANS stands here four times, the last two with nothing between them, so the search has
  // to resume directly behind a match.
  const std::string page =
      "<style>@font-face{src:url(GEIST_SANS)}@font-face{src:url(GEIST_MONO)}"
      "@font-face{src:url(GEIST_SERIF)}b{src:url(GEIST_SANS)}</style>GEIST_SANSGEIST_SANS";
  const std::string sans = "wOF2s";
  // Length 6 keeps the zero byte and the "m" after it, which shows that fonts are handled as bytes
  // and not as C strings.
  const std::string mono = std::string("wOF2\0m", 6);
  const std::string serif = "wOF2\xff";
  EXPECT_EQ(assemble_page(page, sans, mono, serif),
            "<style>@font-face{src:url(data:font/woff2;base64,d09GMnM=)}"
            "@font-face{src:url(data:font/woff2;base64,d09GMgBt)}"
            "@font-face{src:url(data:font/woff2;base64,d09GMv8=)}b{src:url(data:font/woff2;base64,d09GMnM=)}</style>"
            "data:font/woff2;base64,d09GMnM=data:font/woff2;base64,d09GMnM=");
}

TEST(PageAssembly, APageWithoutPlaceholdersIsUnchanged) {
  // "GEIST" alone is only the start of a placeholder and must not match.
  EXPECT_EQ(assemble_page("<p>GEIST</p>", "a", "b", "c"), "<p>GEIST</p>");
}

}  // namespace
}  // namespace velmo::desktop
