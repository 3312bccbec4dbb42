// short_text and the held notice.
#include <gtest/gtest.h>

#include <string>

#include "logic/notice.h"

namespace velmo::desktop {
namespace {

// Each row feeds one text through short_text, with the limit tested from both sides: 90 characters
// pass unchanged, 91 are cut.
TEST(ShortText, FirstNonEmptyLineCutAtNinetyCharacters) {
  const std::string ninety(90, 'a');
  // "é" is two bytes: the cut counts characters and never splits one.
  const std::string accented = std::string(89, 'a') + "\xc3\xa9" + "b";
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  // The accented row has 89 + 1 + 1 = 91 characters in 92 bytes. The cut keeps 90 characters,
  // which are 91 bytes, so a limit counted in bytes would fail here.
  const Case cases[] = {
      {"one short line", "Podman is running", "Podman is running"},
      {"200 characters", std::string(200, 'x'), std::string(90, 'x') + " ..."},
      {"exactly 90", ninety, ninety},
      {"91", ninety + "b", ninety + " ..."},
      {"leading blank lines", "\n   \n\t\n  It failed.  \nmore", "It failed."},
      {"CRLF", "\r\n\r\nFirst line\r\nSecond\r\n", "First line"},
      {"a two-byte character at the cut", accented, std::string(89, 'a') + "\xc3\xa9 ..."},
      {"nothing but white space", " \n\t\r\n", ""},
      {"empty", "", ""},
      {"no final line feed", "\n\nlast", "last"},
  };
  // All rows share this assertion, so the label is what tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(short_text(c.text), c.shown) << c.what;
}

TEST(Notice, HeldUntilDropped) {
  DesktopState state;
  set_notice(state, "one");
  EXPECT_EQ(state.notice, "one");
  EXPECT_FALSE(state.held_message);
  hold_notice(state, "two");
  EXPECT_EQ(state.notice, "two");
  EXPECT_EQ(state.held_message, "two");
  // A plain notice replaces the visible line but must leave the held message alone; drop_held then
  // does the reverse.
  set_notice(state, "three");
  EXPECT_EQ(state.held_message, "two");
  drop_held(state);
  EXPECT_FALSE(state.held_message);
  EXPECT_EQ(state.notice, "three");
}

}  // namespace
}  // namespace velmo::desktop
