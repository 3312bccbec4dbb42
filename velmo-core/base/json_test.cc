/*
 * Checks the key scanners and the writer of json.h against exact results. The scanner tests are
 * tables of one input line and its expected value, where nullopt stands for a refusal and differs
 * from an empty text. The writer tests compare whole output strings, so a misplaced comma, a stray
 * space or another form of escape fails them.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(JsonScan, TextValueFollowsTheExactPattern) {
  struct Case {
    const char* line;
    const char* key;
    std::optional<std::string> expected;
  };
  // The lines are raw literals, so their backslashes reach the scanner as written. The case with
  // say \"no\" therefore ends at the first quote and keeps the backslash before it.
  const Case cases[] = {
      {R"({"status":"Downloading","id":"a1"})", "status", "Downloading"},
      {R"({"status":"Downloading","id":"a1"})", "id", "a1"},
      {R"({"status":"","id":"a1"})", "status", ""},
      {R"({"status": "spaced"})", "status", std::nullopt},    // no spaces in the pattern
      {R"({"status":12})", "status", std::nullopt},           // not a text
      {R"({"status":"cut off)", "status", std::nullopt},      // no closing quote
      {R"({"error":"say \"no\""})", "error", "say \\"},       // escapes are not read
      {R"({"xid":"x","id":"y"})", "id", "y"},                 // the key in quotes, whole
      {R"({"progressDetail":{"id":"inner"},"id":"outer"})", "id", "inner"},  // first occurrence
      {R"({"errorDetail":{"message":"m"}})", "error", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(json_text_value(c.line, c.key), c.expected) << c.line;
}

TEST(JsonScan, StringValueReadsEveryEscape) {
  struct Case {
    const char* line;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"error":"plain"})", "plain"},
      {R"({"error":"Get \"https://r.io/v2/\": dial tcp"})", "Get \"https://r.io/v2/\": dial tcp"},
      {R"({"error":"a\\b\/c\bd\fe\nf\rg\th"})", "a\\b/c\bd\fe\nf\rg\th"},
      {R"({"error":"caf\u00e9 \u20AC"})", "caf\u00e9 \u20ac"},
      {R"({"error":"\ud83d\ude00!"})", "\U0001F600!"},         // a surrogate pair is one character
      {R"({"error":"\ud83d!"})", "\uFFFD!"},                    // a lone high surrogate
      {R"({"error":"\ude00\ud83d\u0041"})", "\uFFFD\uFFFDA"},   // a lone low one; a high one before no low one
      {R"({"error":"\u0000"})", std::string(1, '\0')},
      {R"({"error":"\"","id":"x"})", "\""},
      {R"({"error":"\x"})", std::nullopt},                      // no such escape
      {R"({"error":"\u12G4"})", std::nullopt},                  // not four hexadecimal digits
      {R"({"error":"\u12"})", std::nullopt},
      {R"({"error":"\ud83d\u12"})", std::nullopt},
      {R"({"error":"ends in \")", std::nullopt},                // the quote is escaped: no closing one
      {R"({"error":"ends in \)", std::nullopt},
      {R"({"error": "spaced"})", std::nullopt},
      {R"({"errorDetail":"x"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string_value(c.line, "error"), c.expected) << c.line;
}

TEST(JsonScan, NumberValueTakesTheDigitsRightAfterTheColon) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> expected;
  };
  // 18446744073709551615 is the largest 64-bit value and the next case is one more, so the pair
  // pins the exact limit.
  const Case cases[] = {
      {R"({"current":1048576,"total":2})", 1048576},
      {R"({"current":0})", 0},
      {R"({"current":18446744073709551615})", UINT64_MAX},
      {R"({"current":18446744073709551616})", std::nullopt},  // does not fit
      {R"({"current": 5})", std::nullopt},
      {R"({"current":-5})", std::nullopt},
      {R"({"current":"5"})", std::nullopt},
      {R"({"current":12.5})", 12},
      {R"({"total":5})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(json_number_value(c.line, "current"), c.expected) << c.line;
}

TEST(JsonWrite, QuotesWithThePageSafeEscapes) {
  EXPECT_EQ(json_quote("plain"), R"("plain")");
  EXPECT_EQ(json_quote("a\"b\\c"), R"("a\"b\\c")");
  // Escaping "<" alone is enough to break up the closing tag; the slash stays as it is.
  EXPECT_EQ(json_quote("</script>"), R"("\u003c/script>")");
  // The NUL is appended as a counted string, because it would end a plain literal early.
  EXPECT_EQ(json_quote(std::string("\n\t\x01\x1f", 4) + std::string(1, '\0')), R"("\u000a\u0009\u0001\u001f\u0000")");
  // The input holds the real separators, whereas the raw expected text holds the six-character
  // escapes.
  EXPECT_EQ(json_quote("line\u2028para\u2029end"), R"("line\u2028para\u2029end")");
  // 0x7F lies above the control range that is escaped, so it passes through like the accented
  // letter and the emoji.
  EXPECT_EQ(json_quote("caf\u00e9 \U0001F600 \x7f"), "\"caf\u00e9 \U0001F600 \x7f\"");
  EXPECT_EQ(json_quote("bad\xff"), "\"bad\uFFFD\"");  // the document stays valid UTF-8
}

TEST(JsonWrite, PlacesCommasThroughNestedObjectsAndLists) {
  JsonWriter w;
  // The chain meets the comma rule in its different places: a first and a later item, a value
  // after its key, empty brackets, and a member after a closed list, where the outer level's flag
  // must count again.
  w.begin_object()
      .key("apps").begin_list()
      .begin_object().key("id").text("n8n").key("port").unsigned_number(35678).end_object()
      .begin_object().key("id").text("gitea").key("lesson").text_or_null(std::nullopt).end_object()
      .end_list()
      .key("empty").begin_list().end_list()
      .key("none").begin_object().end_object()
      .key("ok").boolean(true)
      .key("delta").number(-3)
      .key("raw").raw(R"({"a":1})")
      .key("flags").begin_list().boolean(false).null().text("x").end_list()
      .end_object();
  // The two raw literals join into one text, with the members in the order they were added.
  EXPECT_EQ(w.str(),
            R"({"apps":[{"id":"n8n","port":35678},{"id":"gitea","lesson":null}],"empty":[],"none":{},)"
            R"("ok":true,"delta":-3,"raw":{"a":1},"flags":[false,null,"x"]})");
}

}  // namespace
}  // namespace velmo
