// The page as built: the host replaces the font placeholders and nothing else, so each must
// stand once, where a font address belongs; and the words the page shares with the program
// must be the program's.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "logic/desktop_operations.h"
#include "logic/documents.h"
#include "logic/page_assembly.h"
#include "page/built_in_page.h"
#include "site.h"

namespace velmo::desktop {
namespace {

std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  // The search resumes behind each match, so overlapping occurrences count once; piece must not be
  // empty, or the search would never move on.
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size()))
    ++count;
  return count;
}

const char* const kPlaceholders[] = {"GEIST_SANS", "GEIST_MONO", "GEIST_SERIF"};

TEST(BuiltInPage, EachFontPlaceholderOnceInsideAUrl) {
  const std::string_view page = page_source();
  for (const char* placeholder : kPlaceholders) {
    SCOPED_TRACE(placeholder);
    EXPECT_EQ(count_of(page, placeholder), 1u);
    // Together the two counts tie the single occurrence to a url(...): a second mention elsewhere
    // in the page would raise the first count to 2.
    EXPECT_EQ(count_of(page, std::string("url(") + placeholder + ")"), 1u);
  }
}

TEST(BuiltInPage, TheAssembledDocumentHoldsTheFontsAndNoPlaceholder) {
  const std::string document = built_in_page();
  for (const char* placeholder : kPlaceholders) EXPECT_EQ(count_of(document, placeholder), 0u) << placeholder;
  for (std::string_view font : {sans_font(), mono_font(), serif_font()}) {
    // "wOF2" is the signature that opens a WOFF2 file, so an empty or differently packed font
    // fails here.
    EXPECT_TRUE(font.starts_with("wOF2"));
    // Counted font by font, so one font put in twice in place of another is noticed, which the
    // total below could not tell.
    EXPECT_EQ(count_of(document, "url(" + font_address(font) + ")"), 1u);
  }
  EXPECT_EQ(count_of(document, "data:font/woff2;base64,"), 3u);
}

TEST(BuiltInPage, StyleScriptAndLicencesAreInside) {
  const std::string_view page = page_source();
  EXPECT_EQ(count_of(page, "<link"), 0u);
  EXPECT_EQ(count_of(page, "src=\"page.js\""), 0u);
  EXPECT_EQ(count_of(page, "src=\"page_fonts.js\""), 0u);
  EXPECT_EQ(count_of(page, "<style>"), 1u);
  // The page has to close with the end of an HTML comment and one line break.
  EXPECT_TRUE(page.ends_with("-->\n"));
  EXPECT_EQ(count_of(page, "This Font Software is licensed under the SIL Open Font License"), 3u);
  // The space after each name matters: without it "@fontsource-variable/geist" would also match
  // inside "@fontsource-variable/geist-mono" and count 2.
  for (const char* package : {"@fontsource-variable/geist ", "@fontsource-variable/geist-mono ", "@fontsource/source-serif-4 "})
    EXPECT_EQ(count_of(page, package), 1u) << package;
}

TEST(BuiltInPage, SharesTheProgramsWords) {
  const std::string_view page = page_source();
  EXPECT_EQ(count_of(page, "@VELMO_SITE_HOST@"), 0u);
  EXPECT_EQ(count_of(page, "const makerHost = '" + from_host(site::kSite) + "';"), 1u);
  // The match covers the script's quotes and comma too, so wording changed on only one side fails
  // the test.
  EXPECT_EQ(count_of(page, std::string("question: '") + kGetPodmanDesktopQuestion + "',"), 1u);
}

}  // namespace
}  // namespace velmo::desktop
