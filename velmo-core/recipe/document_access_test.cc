/*
 * Checks the YAML steps against small documents, comparing the messages word for word because
 * users read them. The documents go through the real reader, so the tests also fix which node an
 * empty text, a bare key or a lone dash becomes.
 */
#include "recipe/document_access.h"

#include <gtest/gtest.h>

#include "recipe/yaml_reader.h"

namespace velmo {
namespace {

// A document that cannot be read is recorded as a failure, and a mapping is returned in its place
// so that the test goes on without dereferencing a failed result.
YamlNode read(const char* text) {
  Result<YamlNode> node = read_document(text);
  EXPECT_TRUE(node) << node.message();
  return node ? *node : YamlNode::make_mapping();
}

TEST(DocumentAccess, MappingsAndKeys) {
  const YamlNode list = read("- a\n");
  EXPECT_EQ(expect_mapping(list, "The shelf").message(), "The shelf needs settings below it, each on its own line.");
  const YamlNode mapping = read("b: 1\nz: 2\ny: 3\n");
  EXPECT_TRUE(expect_mapping(mapping, "The shelf"));
  EXPECT_TRUE(allowed_keys(mapping, {"y", "z", "b"}, "The shelf"));
  // The first unknown key in file order; the allowed keys in their given order.
  EXPECT_EQ(allowed_keys(mapping, {"x", "b"}, "The shelf").message(),
            "The shelf has \"z\", which the Velmo does not run. It runs: x, b.");
}

TEST(DocumentAccess, Texts) {
  const YamlNode mapping = read("full: v\nempty: \"\"\nbare:\nlist:\n  - a\n");
  EXPECT_EQ(*required_text(mapping, "full", "x-velmo"), "v");
  EXPECT_EQ(required_text(mapping, "gone", "x-velmo").message(), "x-velmo has no \"gone\".");
  // Three ways to be present without a usable value: an empty text, nothing at all, and a list.
  // optional_text has to refuse them just as required_text does.
  for (const char* key : {"empty", "bare", "list"}) {
    EXPECT_EQ(required_text(mapping, key, "x-velmo").message(),
              std::string("x-velmo: \"") + key + "\" needs a value on its line.");
    EXPECT_EQ(optional_text(mapping, key, "x-velmo").message(),
              std::string("x-velmo: \"") + key + "\" needs a value on its line.");
  }
  EXPECT_EQ(optional_text(mapping, "gone", "x-velmo")->has_value(), false);
  EXPECT_EQ(optional_text(mapping, "full", "x-velmo")->value(), "v");
}

TEST(DocumentAccess, TextLists) {
  const YamlNode mapping =
      read("list:\n  - a\n  - \"b c\"\ntext: a\nempty:\nholes:\n  - a\n  -\nnested:\n  -\n    k: v\n");
  EXPECT_EQ(*text_list(mapping, "list", "The service \"x\""), (std::vector<std::string>{"a", "b c"}));
  EXPECT_TRUE(text_list(mapping, "gone", "The service \"x\"")->empty());
  // A bare key is not an empty list: "empty:" fails like a plain text, while the absent "gone"
  // above gives no entries.
  for (const char* key : {"text", "empty"}) {
    EXPECT_EQ(text_list(mapping, key, "The service \"x\"").message(),
              std::string("The service \"x\": \"") + key + "\" is a list, one entry per line after \"- \".");
  }
  // One good entry does not save a list: "holes" fails at its second, empty entry, "nested" at a
  // mapping.
  for (const char* key : {"holes", "nested"}) {
    EXPECT_EQ(text_list(mapping, key, "The service \"x\"").message(),
              std::string("The service \"x\": every entry of \"") + key + "\" is one text.");
  }
}

}  // namespace
}  // namespace velmo
