/*
 * Checks the YAML subset reader through read_document, chiefly by turning each result into one
 * string to compare. A tree becomes a compact picture and a failure becomes its message, so one
 * comparison covers structure, order and text, or the wording and the line number. Messages are
 * compared in full, so a change of wording in the reader needs the same change here.
 */
#include "recipe/yaml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

// A compact picture of a tree: texts in double quotes, {key: node, ...}, [node, ...].
std::string shape(const YamlNode& node) {
  if (node.is_text()) {
    std::string out = "\"";
    // Only line feeds and tabs are rewritten; quotes and backslashes go in as they stand, so the
    // expected strings hold them without a further escape.
    for (char c : node.text) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        out += c;
      }
    }
    return out + "\"";
  }
  std::string out = node.is_mapping() ? "{" : "[";
  bool first = true;
  if (node.is_mapping()) {
    for (const MappingEntry& entry : node.entries) {
      out += (first ? "" : ", ") + entry.key + ": " + shape(entry.node);
      first = false;
    }
  } else {
    for (const YamlNode& item : node.items) {
      out += (first ? "" : ", ") + shape(item);
      first = false;
    }
  }
  return out + (node.is_mapping() ? "}" : "]");
}

// A failure gets "error: " in front, which no picture starts with, so the two cannot be confused
// in a comparison.
std::string shape_of(const std::string& text) {
  Result<YamlNode> root = read_document(text);
  if (!root) return "error: " + root.message();
  return shape(*root);
}

// For tests that expect a failure: if the reading succeeds instead, the string shows the tree that
// was read.
std::string message_of(const std::string& text) {
  Result<YamlNode> root = read_document(text);
  return root ? "no error, read " + shape(*root) : root.message();
}

TEST(YamlReader, RefusesEveryConstructOutsideTheSubsetWithItsLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Some rows need a trace. "a:# note" is no setting because no space follows the colon. With "b"
  // at indent 4 and "c" at 2, the inner mapping ends at "c" and the outer one at 0 refuses it.
  // After the root list "- a", the setting "b: 2" is left over for read(), which reports it. A
  // quoted text does not run on to the next line, so "first is still open where its line ends.
  const Case cases[] = {
      {"", "The file is empty."},
      {"\n  \n# note\n   # indented note\r\n", "The file is empty."},
      {"a: 1\n\tb: 2\n", "Line 2: indent with spaces, not with tabs."},
      {"a:\n  \tb: 2\n", "Line 2: indent with spaces, not with tabs."},
      {"---\na: 1\n", "Line 1: a recipe is one document, without markers."},
      {"a: 1\n...  \n", "Line 2: a recipe is one document, without markers."},
      {"%YAML 1.2\na: 1\n", "Line 1: a recipe is one document, without markers."},
      {"  a: 1\nb: 2\n", "Line 2: this line is indented less than the first one."},
      {"- a\nb: 2\n", "Line 2: this line is indented less than the first one."},
      {"a: 1\n  b: 2\n", "Line 2: this line is indented further than the one before allows."},
      {"a:\n    b: 1\n  c: 2\n", "Line 3: this line is indented further than the one before allows."},
      {"a: 1\n- b\n", "Line 2: a list entry where a setting is expected."},
      {"a\n", "Line 1: expected a setting of the form \"name: value\"."},
      {"a:b\n", "Line 1: expected a setting of the form \"name: value\"."},
      {"a:# note\n", "Line 1: expected a setting of the form \"name: value\"."},
      {"\"a\": 1\n", "Line 1: expected a setting of the form \"name: value\"."},
      {"a b: 1\n", "Line 1: a name may have letters, digits, \"_\", \"-\" and \".\" only."},
      {"a : 1\n", "Line 1: a name may have letters, digits, \"_\", \"-\" and \".\" only."},
      {": 1\n", "Line 1: a name may have letters, digits, \"_\", \"-\" and \".\" only."},
      {"a:b: 1\n", "Line 1: a name may have letters, digits, \"_\", \"-\" and \".\" only."},
      {"a: 0\n\xef\xbb\xbf"
       "b: 1\n",
       "Line 2: a name may have letters, digits, \"_\", \"-\" and \".\" only."},
      {"a: 1\nb: 2\na: 3\n", "Line 3: \"a\" is set twice."},
      {"a:\n  b: 1\nc:\n  b: 2\n  b: 3\n", "Line 5: \"b\" is set twice."},
      {"- a\n  - b\n", "Line 2: this line is indented further than the list it follows."},
      {"-\n    a: 1\n  b: 2\n", "Line 3: this line is indented further than the list it follows."},
      {"- name: x\n", "Line 1: a list entry here is one text; put it in quotes if it contains \": \"."},
      {"a:\n- b:\n", "Line 2: a list entry here is one text; put it in quotes if it contains \": \"."},
      {"a: &anchor\n", "Line 1: a value that starts with \"&\" is not understood; put text in quotes."},
      {"a: *alias\n", "Line 1: a value that starts with \"*\" is not understood; put text in quotes."},
      {"a: !tag x\n", "Line 1: a value that starts with \"!\" is not understood; put text in quotes."},
      {"a: |\n", "Line 1: a value that starts with \"|\" is not understood; put text in quotes."},
      {"a: >\n", "Line 1: a value that starts with \">\" is not understood; put text in quotes."},
      {"a: {b: 1}\n", "Line 1: a value that starts with \"{\" is not understood; put text in quotes."},
      {"a: [1]\n", "Line 1: a value that starts with \"[\" is not understood; put text in quotes."},
      {"a: @x\n", "Line 1: a value that starts with \"@\" is not understood; put text in quotes."},
      {"a: `x\n", "Line 1: a value that starts with \"`\" is not understood; put text in quotes."},
      {"a: ,x\n", "Line 1: a value that starts with \",\" is not understood; put text in quotes."},
      {"a: %x\n", "Line 1: a value that starts with \"%\" is not understood; put text in quotes."},
      {"a: ?x\n", "Line 1: a value that starts with \"?\" is not understood; put text in quotes."},
      {"- [1]\n", "Line 1: a value that starts with \"[\" is not understood; put text in quotes."},
      {"a: \"open\n", "Line 1: the quote is not closed."},
      {"a: 'open\n", "Line 1: the quote is not closed."},
      {"a: \"first\n  second\"\n", "Line 1: the quote is not closed."},
      {"a: 'it''\n", "Line 1: the quote is not closed."},
      {"a: \"x\\qy\"\n", "Line 1: after \"\\\" only n, t, \\ and \" are understood."},
      {"a: \"x\\\n", "Line 1: after \"\\\" only n, t, \\ and \" are understood."},
      {"a: \"x\" y\n", "Line 1: there is text after the closing quote."},
      {"a: 'x'y\n", "Line 1: there is text after the closing quote."},
      {"- \"x\" y\n", "Line 1: there is text after the closing quote."},
  };
  // EXPECT_EQ does not stop the loop, so one run shows every failing row with its text.
  for (const Case& c : cases) EXPECT_EQ(message_of(c.text), c.message) << "text: " << c.text;
}

TEST(YamlReader, ReportsALineFaultBeforeAnEarlierStructuralFault) {
  std::string text = "a: 1\nb: 2\n  c: 3\n";  // line 3 is indented too far
  for (int i = 4; i < 40; ++i) text += "k" + std::to_string(i) + ": v\n";
  text += "\tlate: tab\n";
  EXPECT_EQ(message_of(text), "Line 40: indent with spaces, not with tabs.");
}

TEST(YamlReader, CountsBlankAndCommentLinesInLineNumbers) {
  // Five lines come before the repeated key: a note, an empty line, the first "a", a line of
  // spaces and an indented note.
  EXPECT_EQ(message_of("# head\n\na: 1\n   \n  # note\na: 2\n"), "Line 6: \"a\" is set twice.");
  EXPECT_EQ(message_of("# head\r\n\r\na: 1\r\na: 2\r\n"), "Line 4: \"a\" is set twice.");
}

TEST(YamlReader, ReadsCrlfAndLfTextsAlike) {
  // Brings together places where a stray carriage return would show: after a note, after spaces
  // behind a closing quote, and after keys with no value.
  const std::string lf =
      "services:\n  app:\n    image: x:1 # pinned\n    ports:\n    - \"1:2\"\n"
      "    environment:\n      A: 'q'  \n      B:\nvolumes:\n  data:\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(shape_of(lf),
            "{services: {app: {image: \"x:1\", ports: [\"1:2\"], environment: {A: \"q\", B: \"\"}}}, "
            "volumes: {data: \"\"}}");
  EXPECT_EQ(shape_of(crlf), shape_of(lf));
  // A carriage return that the line feed split leaves behind is trailing white space.
  EXPECT_EQ(shape_of("a: x\r\r\nb: y"), "{a: \"x\", b: \"y\"}");
}

// Editors on some systems start a UTF-8 file with a byte-order mark; it is no part of the
// text, but only at the very start.
TEST(YamlReader, SkipsAByteOrderMarkAtTheVeryStartOnly) {
  const std::string bom = "\xEF\xBB\xBF";
  // The repeated key is found only if the mark is gone from the first "a"; the line count still
  // starts at 1.
  EXPECT_EQ(message_of(bom + "a: 1\r\na: 2\r\n"), "Line 2: \"a\" is set twice.");
  EXPECT_EQ(shape_of(bom + "a: 1\nb:\n  - x\n"), shape_of("a: 1\nb:\n  - x\n"));
  EXPECT_EQ(shape_of(bom + "- x\n"), "[\"x\"]");
  EXPECT_EQ(message_of(bom), "The file is empty.");
  // Past the start the mark becomes part of the key, and its bytes are not key characters. The
  // same happens below to a second mark and to one behind a space.
  EXPECT_EQ(shape_of("a: 1\n" + bom + "b: 2\n"), "error: Line 2: a name may have letters, digits, \"_\", \"-\" and \".\" only.");
  EXPECT_EQ(shape_of(bom + bom + "a: 1\n"), "error: Line 1: a name may have letters, digits, \"_\", \"-\" and \".\" only.");
  EXPECT_EQ(shape_of(" " + bom + "a: 1\n"), "error: Line 1: a name may have letters, digits, \"_\", \"-\" and \".\" only.");
}

// For a key both styles must give the same tree; "b" at the key's indent ends the list and goes on
// with the mapping.
TEST(YamlReader, ReadsListsAtTheKeysIndentOrBelowIt) {
  const char* expected = "{a: [\"x\", \"y\"], b: \"z\"}";
  EXPECT_EQ(shape_of("a:\n- x\n- y\nb: z\n"), expected);
  EXPECT_EQ(shape_of("a:\n  - x\n  - y\nb: z\n"), expected);
  EXPECT_EQ(shape_of("a: # note\n- x\n- y\nb: z\n"), expected);
  // Under a list entry there is no compact style: the next entry is a sibling.
  EXPECT_EQ(shape_of("-\n- x\n"), "[\"\", \"x\"]");
}

TEST(YamlReader, ReadsAListOfMappingsThroughLoneDashes) {
  // An entry such as "- id: a" is refused, so a list of mappings needs each dash without text
  // behind it. The second dash, at indent 2, ends the tags list and the first mapping, both at 4,
  // and goes on with the outer list.
  EXPECT_EQ(shape_of("shelf:\n  -\n    id: a\n    tags:\n    - one\n  - # second\n    id: b\n"),
            "{shelf: [{id: \"a\", tags: [\"one\"]}, {id: \"b\"}]}");
  EXPECT_EQ(shape_of("-\n  -\n    - deep\n"), "[[[\"deep\"]]]");
}

TEST(YamlReader, TakesEmptyValuesAsEmptyTexts) {
  // No line is left after "last:", so node_below has to check for the end before it looks at the
  // next line.
  EXPECT_EQ(shape_of("a: 1\nlast:"), "{a: \"1\", last: \"\"}");
  EXPECT_EQ(shape_of("a: 1\nlast: \"\""), "{a: \"1\", last: \"\"}");
  EXPECT_EQ(shape_of("a:\nb: 2\n"), "{a: \"\", b: \"2\"}");
  // "c" is indented less than "b", so it is no child of it: "b" stays empty and "c" goes to the
  // outer mapping.
  EXPECT_EQ(shape_of("a:\n  b:\nc: 2\n"), "{a: {b: \"\"}, c: \"2\"}");
  // Three ways to an empty entry: a dash whose trailing space is trimmed, a quoted empty text, and
  // a dash at the very end without a line feed.
  EXPECT_EQ(shape_of("- \n- ''\n-"), "[\"\", \"\", \"\"]");
}

TEST(YamlReader, HandlesQuotesEscapesAndNotes) {
  struct Case {
    const char* line;
    const char* value;
  };
  // Plain values get no type: true, ~ and 0x1F stay text. "- x" behind a key is text too, because
  // a list entry is recognised only at the start of a line. Quotes inside a plain value are
  // ordinary characters. The last row pins that a no-break space before a value is trimmed like
  // other white space.
  const Case cases[] = {
      {"v: plain # note", "plain"},
      {"v: plain#kept", "plain#kept"},
      {"v: a: b: c", "a: b: c"},
      {"v: \"a #b\" # note", "a #b"},
      {"v: \"a\"#note", "a"},
      {"v: \"q\\\"\\\\\\/\\n\\t\"", "q\"\\/\\n\\t"},
      {"v: 'it''s \\n'", "it's \\n"},
      {"v: '# not a note'", "# not a note"},
      {"v: it's \"fine\"", "it's \"fine\""},
      {"v: true", "true"},
      {"v: ~", "~"},
      {"v: 0x1F", "0x1F"},
      {"v: - x", "- x"},
      {"v:   spaced  ", "spaced"},
      {"v: \u00a0x", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape_of(c.line), std::string("{v: \"") + c.value + "\"}") << c.line;
  }
}

TEST(YamlReader, ListEntriesAreSingleTexts) {
  // The address passes without quotes because neither of its colons is followed by a space or ends
  // the entry.
  EXPECT_EQ(shape_of("- https://example.com:8080/x\n- \"a: b\"\n- 'c: d'\n- e #f\n"),
            "[\"https://example.com:8080/x\", \"a: b\", \"c: d\", \"e\"]");
}

TEST(YamlReader, TakesTheFirstLinesIndentAsTheTopLevel) {
  // Indent 2 is the top level here, so "b" is a sibling of "a" and only "c" at 4 opens a new
  // block.
  EXPECT_EQ(shape_of("  a: 1\n  b:\n    c: 2\n"), "{a: \"1\", b: {c: \"2\"}}");
  EXPECT_EQ(message_of("  a: 1\nb: 2\n"), "Line 2: this line is indented less than the first one.");
  EXPECT_EQ(shape_of("- a\n- b\n"), "[\"a\", \"b\"]");
}

TEST(YamlReader, KeysKeepTheirExactSpelling) {
  // Keys that differ only in case are two keys, not one set twice.
  EXPECT_EQ(shape_of("A: 1\na: 2\nx-velmo.v_2: 3\n"), "{A: \"1\", a: \"2\", x-velmo.v_2: \"3\"}");
  // A tab inside a line is ordinary text.
  EXPECT_EQ(read_document("a: x\ty\n")->find("a")->text, "x\ty");
}

}  // namespace
}  // namespace velmo
