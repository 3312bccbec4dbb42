/*
 * Checks the recipe value rules against tables of inputs, many of them in pairs just inside and
 * just outside a limit. The tests use no fixture and call the checks directly, so they can run in
 * any order. Messages are compared as whole texts, so a change of wording in a check has to be
 * made here as well. The table loops add the input to each comparison of results, so that a
 * failure shows which row it came from.
 */
#include "recipe/recipe_value_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

TEST(ValueRules, AppIdsAndHelperNames) {
  struct Case {
    std::string text;
    bool app_id;
    bool helper_name;
  };
  // The two rules differ only in length, so each row holds both answers. "a" is long enough for a
  // helper name but not for an app id, while 21 letters are too many for a helper name and still
  // fit an app id. The last row fails on its first byte, since a letter outside ASCII begins with
  // a byte that is not a to z.
  const Case cases[] = {
      {"a", false, true},
      {"ab", true, true},
      {"n8n", true, true},
      {"open-webui", true, true},
      {"a-", true, true},  // "-" may come last
      {"a--b", true, true},
      {std::string(20, 'h'), true, true},
      {std::string(21, 'h'), true, false},
      {std::string(32, 'i'), true, false},
      {std::string(33, 'i'), false, false},
      {"", false, false},
      {"8n", false, false},
      {"-a", false, false},
      {"Ab", false, false},
      {"a_b", false, false},
      {"a.b", false, false},
      {"\u00e4b", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_app_id(c.text), c.app_id) << c.text;
    EXPECT_EQ(is_helper_name(c.text), c.helper_name) << c.text;
  }
}

TEST(ValueRules, ImagesArePinnedAndPlain) {
  const std::string spaces = "\"image\" is the image's address, without spaces.";
  // Takes the base that the message should suggest, so a row also checks where the tag is cut off.
  const auto no_version = [](const std::string& base) {
    return "\"image\" names no fixed version. Write the version after a colon, for example \"" + base +
           ":1.2.3\"; \"latest\" changes under an app and is not taken.";
  };
  struct Case {
    std::string image;
    std::string message;  // empty: passes
  };
  // U+00A0 and U+0085 show that white space outside ASCII is refused too. "-a:1" has a fixed
  // version and still gets the message about spaces, because the leading "-" is tested in the same
  // condition, ahead of the version.
  const Case cases[] = {
      {"docker.io/n8nio/n8n:1.64.0", ""},
      {"n8n:1", ""},
      {"localhost:5000/a/b:2", ""},
      {"ghcr.io/a/b@sha256:abc", ""},
      {"ghcr.io/a/b:latest@sha256:abc", ""},  // a digest pins whatever the tag says
      {"a:Latest", ""},                        // tags are compared exactly
      {"docker.io/n8nio/n8n", no_version("docker.io/n8nio/n8n")},
      {"docker.io/n8nio/n8n:latest", no_version("docker.io/n8nio/n8n")},
      {"docker.io/n8nio/n8n:", no_version("docker.io/n8nio/n8n")},
      {"localhost:5000/n8n", no_version("localhost:5000/n8n")},
      {"localhost:5000/", no_version("localhost:5000/")},
      {"a:1 ", spaces},
      {"a:\u00a01", spaces},
      {"a:1\u0085", spaces},
      {"a:1\x7f", spaces},
      {"-a:1", spaces},
  };
  for (const Case& c : cases) {
    const Outcome outcome = check_image(c.image, "image");
    // A success is turned into an empty string, which is how the table marks a row that passes;
    // message() is read only from a failure.
    EXPECT_EQ(outcome ? std::string() : outcome.message(), c.message) << c.image;
  }
  EXPECT_EQ(check_image("x", "fallback-image").message(),
            "\"fallback-image\" names no fixed version. Write the version after a colon, for example \"x:1.2.3\"; "
            "\"latest\" changes under an app and is not taken.");
}

TEST(ValueRules, OneLineTextsCountCharactersNotBytes) {
  EXPECT_TRUE(one_line_text(std::string(40, 'x'), "name", 40));
  // Two characters in six bytes: a limit that counted bytes would refuse this text.
  EXPECT_TRUE(one_line_text("\U0001F600\u00e9", "name", 2));
  EXPECT_EQ(one_line_text("\U0001F600\u00e9x", "name", 2).message(), "x-velmo: \"name\" is longer than 2 characters.");
  // The length is looked at first.
  EXPECT_EQ(one_line_text("a\tb", "name", 2).message(), "x-velmo: \"name\" is longer than 2 characters.");
  EXPECT_EQ(one_line_text("a\tb", "name", 40).message(), "x-velmo: \"name\" is one line of plain text.");
  // U+009F is stored as the bytes C2 9F, neither of them below 0x20 nor 0x7F. It is refused only
  // because one_line_text looks at characters, where has_control_byte would let it through.
  EXPECT_EQ(one_line_text("a\u009fb", "name", 40).message(), "x-velmo: \"name\" is one line of plain text.");
  EXPECT_TRUE(one_line_text("a\u00a0b", "name", 40));  // white space that is no control character
}

TEST(ValueRules, OneLineTextsRefuseEveryMarkOfWritingDirection) {
  const std::string refused = "x-velmo: \"summary\" is plain text, without marks that change the direction of writing.";
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"Notes\u202Aa", false}, {"Notes\u202Eexe.txt", false}, {"\u2066x", false}, {"x\u2069", false},
      {"\u200Ex", false},      {"x\u200F", false},            {"x\u061Cy", false},
      // Their neighbours, and right-to-left writing itself, stay.
      {"x\u2029y", true},      {"x\u202Fy", true},            {"x\u2065y", true}, {"x\u206Ay", true},
      {"x\u200Dy", true},      {"x\u061By", true},            {"\u05e9\u05dc\u05d5\u05dd", true},
  };
  // The limit of 160 is far above the length of every row, so a refusal here cannot come from the
  // length test. The refused rows include both ends of each range, U+202A and U+202E, U+2066 and
  // U+2069, and the accepted ones the characters directly outside them.
  for (const auto& c : cases) {
    const Outcome outcome = one_line_text(c.text, "summary", 160);
    EXPECT_EQ(outcome ? std::string() : outcome.message(), c.ok ? "" : refused) << c.text;
  }
}

TEST(ValueRules, PathsAndLessonAddresses) {
  const std::string path_message =
      "x-velmo: \"ready\" is a path on the app's own address, for example \"/\" or \"/health\".";
  struct Case {
    std::string path;
    bool ok;
  };
  // The slash counts towards the limit: with 199 letters the path has 200 bytes and passes, with
  // 200 letters it has 201 and fails. U+3000 is a white space character outside ASCII.
  const Case paths[] = {{"/", true},  {"/health?x=1", true}, {"/" + std::string(199, 'p'), true},
                        {"/" + std::string(200, 'p'), false}, {"health", false}, {"/a b", false},
                        {"/a\u3000b", false}, {"/a\x01", false}, {"", false}};
  for (const Case& c : paths) {
    const Outcome outcome = address_path(c.path, "ready");
    EXPECT_EQ(outcome.ok(), c.ok) << c.path;
    if (!outcome) {
      EXPECT_EQ(outcome.message(), path_message);
    }
  }
  const Case lessons[] = {{"https://learn.velmo.example/n8n", true},
                          {"https://" + std::string(192, 'l'), true},
                          {"https://" + std::string(193, 'l'), false},
                          {"http://learn.velmo.example/n8n", false},
                          {"HTTPS://learn.velmo.example", false},
                          {"https://a b", false},
                          {"https://a\tb", false}};
  for (const Case& c : lessons) {
    const Outcome outcome = lesson_address(c.path);
    EXPECT_EQ(outcome.ok(), c.ok) << c.path;
    if (!outcome) {
      EXPECT_EQ(outcome.message(), "x-velmo: \"lesson\" is a web address that starts with https://.");
    }
  }
}

TEST(ValueRules, PlainLinesHaveNoControlByte) {
  struct Case {
    std::string text;
    bool plain;
  };
  // The row with a NUL gives its length of 3, because a string made from the bare literal would
  // end at the NUL and be just "a", which passes. U+0085 passes here although check_image refuses
  // it, since its bytes are C2 85.
  const Case cases[] = {
      {"", true},
      {"postgres://u:p@db:5432/app?x=1 y", true},
      {"\u00e4\u00a0\u0085\U0001F600", true},  // only bytes below 0x20 and 0x7F count
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a\rb", false},
      {"a\tb", false},
      {"\x1f", false},
      {"a\x7f", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!has_control_byte(c.text), c.plain) << c.text;
    const Outcome outcome = plain_line(c.text, "TZ: the value");
    EXPECT_EQ(outcome.ok(), c.plain) << c.text;
    if (!outcome) {
      EXPECT_EQ(outcome.message(),
                "TZ: the value is one line of plain text, without tabs, line breaks or other control characters.");
    }
  }
}

TEST(ValueRules, NumbersInRange) {
  // Both ends belong to the range: this row and the next sit on them, and the two after that lie
  // one outside.
  EXPECT_EQ(number_in_range("+1024", 1024, 65535), 1024u);
  EXPECT_EQ(number_in_range("65535", 1024, 65535), 65535u);
  EXPECT_EQ(number_in_range("1023", 1024, 65535), std::nullopt);
  EXPECT_EQ(number_in_range("65536", 1024, 65535), std::nullopt);
  // This is more than 64 bits can hold. It has to give nothing rather than wrap round to some
  // number in the range.
  EXPECT_EQ(number_in_range("99999999999999999999999", 1, 65535), std::nullopt);
  // The whole text must be a number: "1e3" is not read as 1, and the space in " 80" is not
  // skipped.
  EXPECT_EQ(number_in_range("1e3", 1, 65535), std::nullopt);
  EXPECT_EQ(number_in_range(" 80", 1, 65535), std::nullopt);
}

}  // namespace
}  // namespace velmo
