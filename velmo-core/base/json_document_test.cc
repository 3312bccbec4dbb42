// Reading whole JSON documents: every kind of value, members in document order, escapes,
// and the texts that are not exactly one JSON value.
#include "base/json_document.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(JsonDocument, ReadsEveryKindOfValue) {
  // The text has white space at both ends and between tokens, and the name "a" twice with values
  // of different kinds, so that the lookup shows which one is found.
  const std::optional<JsonValue> document = read_json_document(
      " {\"a\": [1, -0.5e+3, true, false, null], \"b\": {\"c\": \"x\\u00e9\\\"\\n\"}, \"a\": \"later\"}\r\n");
  ASSERT_TRUE(document);
  ASSERT_EQ(document->kind, JsonValue::Kind::Object);
  // Three, not two: the repeated "a" is kept as a member of its own.
  ASSERT_EQ(document->members.size(), 3u);
  const JsonValue* list = document->member("a");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->kind, JsonValue::Kind::List) << "the first member of a name counts";
  ASSERT_EQ(list->items.size(), 5u);
  EXPECT_EQ(list->items[0].text, "1");
  EXPECT_EQ(list->items[1].kind, JsonValue::Kind::Number);
  EXPECT_EQ(list->items[1].text, "-0.5e+3");
  EXPECT_TRUE(list->items[2].boolean);
  // The kind is checked as well, since boolean is false by default and would prove nothing alone.
  EXPECT_EQ(list->items[3].kind, JsonValue::Kind::Boolean);
  EXPECT_FALSE(list->items[3].boolean);
  EXPECT_EQ(list->items[4].kind, JsonValue::Kind::Null);
  const JsonValue* inner = document->member("b")->member("c");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->text, "x\xc3\xa9\"\n");
  EXPECT_EQ(document->member("missing"), nullptr);
  EXPECT_EQ(list->member("a"), nullptr) << "a list has no members";
  EXPECT_TRUE(read_json_document("[]"));
  EXPECT_TRUE(read_json_document("{}"));
}

TEST(JsonDocument, RefusesWhatIsNotExactlyOneValue) {
  // "[1] [2]" and "[1]x" begin with a complete value and fail only at the check for leftover text.
  for (const char* text : {"", " ", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "{1:2}", "[01]", "[1.]", "[.5]",
                           "[1e]", "[-]", "tru", "nul", "[\"open", "[\"\\x\"]", "[1] [2]", "[1]x", "{\"a\":}",
                           "[", "]"}) {
    EXPECT_FALSE(read_json_document(text)) << text;
  }
}

TEST(JsonDocument, NestingStopsAtTheLimit) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(read_json_document(nested(kMaxJsonDepth)));
  EXPECT_FALSE(read_json_document(nested(kMaxJsonDepth + 1)));
  // Unclosed and so refused in any case; the point is that the reader gives up at the limit
  // instead of recursing 100000 levels.
  EXPECT_FALSE(read_json_document(std::string(100000, '[')));
}

}  // namespace
}  // namespace velmo
