/*
 * Table-driven tests for the environment values, following them from parsing through
 * classification to the final text, with make_secret at the end. The describe functions turn a
 * value or a list of pieces into one string, so that a table row can state a complete result and a
 * failure prints readably. The refusal tables compare whole messages, and several rows hold two
 * faults at once to fix which one is reported. The random source is replaced by lambdas, which
 * makes the digits of a secret predictable.
 */
#include "recipe/values.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmo {
namespace {

// The four alternatives are tried in turn, and std::get at the end stands for the one that is
// left. A setting shows its default and a secret its length, so a mix-up in either is visible in
// the text.
std::string describe_part(const TemplatePart& part) {
  if (const auto* text = std::get_if<TextPart>(&part)) return "Text(" + text->text + ")";
  if (std::holds_alternative<PortPart>(part)) return "Port";
  if (const auto* setting = std::get_if<SettingValue>(&part)) {
    return "Setting(" + setting->name + "=" + setting->default_text + ")";
  }
  const auto& secret = std::get<SecretValue>(part);
  return "Secret(" + secret.name + "," + std::to_string(secret.length) + ")";
}

// One short text per value, so the tables below can state the whole expected value.
std::string describe(const EnvValue& value) {
  if (const auto* fixed = std::get_if<FixedValue>(&value)) return "Fixed(" + fixed->text + ")";
  if (const auto* port = std::get_if<PortTextValue>(&value)) {
    return "PortText(" + port->prefix + "|" + port->suffix + ")";
  }
  // A lone setting or secret converts to a TemplatePart here, so it reads the same alone and
  // inside a template.
  if (const auto* setting = std::get_if<SettingValue>(&value)) return describe_part(*setting);
  if (const auto* secret = std::get_if<SecretValue>(&value)) return describe_part(*secret);
  std::string text = "Template[";
  for (const TemplatePart& part : std::get<TemplateValue>(value).parts) {
    // The text ends in "[" only before the first part, as a described part ends in ")" or is
    // "Port". Commas therefore go between parts and not in front of the first.
    if (text.back() != '[') text += ",";
    text += describe_part(part);
  }
  return text + "]";
}

// Literal text stands in single quotes and references in braces, with a space between pieces. No
// pieces at all give an empty string.
std::string describe(const std::vector<ValuePiece>& pieces) {
  std::string text;
  for (const ValuePiece& piece : pieces) {
    if (!text.empty()) text += " ";
    if (!piece.is_reference) {
      text += "'" + piece.text + "'";
    } else {
      // Keeps a missing default apart from an empty one: "${A}" is shown as "{A}", but "${A:-}" as
      // "{A:-}".
      text += "{" + piece.text + (piece.default_text ? ":-" + *piece.default_text : "") + "}";
    }
  }
  return text;
}

// The secrets listed for every classification below. The lengths differ so that a result shows
// which entry was picked; a name outside this list needs a default or is refused.
const std::vector<SecretSpec> kSecrets = {{"KEY", 32}, {"TOKEN", 16}};

TEST(EnvName, LettersDigitsAndUnderscoreNotFirstDigit) {
  struct Case {
    const char* text;
    bool expected;
  };
  // Covers the first character, the later ones and the empty text; the last row is a letter
  // outside ASCII, which must not pass.
  const Case cases[] = {{"A", true},    {"_", true},      {"n8n_KEY", true}, {"A1_b", true},
                        {"", false},    {"1A", false},    {"A-B", false},    {"A.B", false},
                        {"A B", false}, {"\u00c4", false}};
  for (const Case& c : cases) EXPECT_EQ(is_env_name(c.text), c.expected) << c.text;
}

TEST(ParseValue, SplitsTextAndReferences) {
  struct Case {
    const char* value;
    const char* pieces;
  };
  // Besides plain splitting, the rows cover doubled dollars. "$${A}" is an escaped dollar followed
  // by ordinary text, so it holds no reference, and in "a$${A}${B}" only B is one.
  const Case cases[] = {
      {"", ""},
      {"plain text", "'plain text'"},
      {"$$HOME", "'$HOME'"},
      {"a$$$$b", "'a$$b'"},
      {"${A}", "{A}"},
      {"x${A}y${B:-d}z", "'x' {A} 'y' {B:-d} 'z'"},
      {"${A:-}", "{A:-}"},
      {"${A:-x:-y}", "{A:-x:-y}"},
      {"${A:?must be set}", "{A}"},
      {"${A:-http://h:1/$x}", "{A:-http://h:1/$x}"},
      {"${A:-a}b}", "{A:-a} 'b}'"},  // the reference ends at the first "}"
      {"$${A}", "'${A}'"},
      {"a$${A}${B}", "'a${A}' {B}"},
  };
  for (const Case& c : cases) {
    Result<std::vector<ValuePiece>> pieces = parse_value(c.value);
    // ASSERT, not EXPECT, because the pieces are read right after; a failure ends the whole test
    // at that row.
    ASSERT_TRUE(pieces) << c.value << ": " << pieces.message();
    EXPECT_EQ(describe(*pieces), c.pieces) << c.value;
  }
}

TEST(ParseValue, RefusesPlainDollarsAndBadNames) {
  struct Case {
    const char* value;
    const char* message;
  };
  // The first four rows reach the same message by different ways: no brace, nothing after the
  // dollar, no closing brace, and a stray dollar after a good reference. The rows after them have
  // a well-formed reference whose name is refused.
  const Case cases[] = {
      {"$HOME", "\"$HOME\": a name is referred to as ${NAME}; a plain dollar sign is written \"$$\"."},
      {"cost 5$", "\"cost 5$\": a name is referred to as ${NAME}; a plain dollar sign is written \"$$\"."},
      {"${A", "\"${A\": a name is referred to as ${NAME}; a plain dollar sign is written \"$$\"."},
      {"${A}$", "\"${A}$\": a name is referred to as ${NAME}; a plain dollar sign is written \"$$\"."},
      {"${}", "\"${}\": \"\" is not a name that can be referred to."},
      {"${1A}", "\"${1A}\": \"1A\" is not a name that can be referred to."},
      {"${A-B:-x}", "\"${A-B:-x}\": \"A-B\" is not a name that can be referred to."},
      {"${ A}", "\"${ A}\": \" A\" is not a name that can be referred to."},
      // ":-" is looked for before ":?", so the name takes the ":?".
      {"${A:?x:-y}", "\"${A:?x:-y}\": \"A:?x\" is not a name that can be referred to."},
      // The first fault from the left wins.
      {"${a b} $x", "\"${a b} $x\": \"a b\" is not a name that can be referred to."},
      {"$x ${a b}", "\"$x ${a b}\": a name is referred to as ${NAME}; a plain dollar sign is written \"$$\"."},
  };
  for (const Case& c : cases) {
    Result<std::vector<ValuePiece>> pieces = parse_value(c.value);
    ASSERT_FALSE(pieces) << c.value;
    EXPECT_EQ(pieces.message(), c.message);
  }
}

// One row for both outcomes: ok says whether expected holds a described value or an error message.
struct ClassifyCase {
  const char* key;
  const char* value;  // nullptr: the entry's node is not a text
  int format;
  std::string expected;  // describe() of the value, or the message
  bool ok;
};

void check_classify(const ClassifyCase& c) {
  // A std::string must not be built from a null pointer, so the text falls back to empty here,
  // while the call below still receives nullptr for such a row.
  const std::string value = c.value ? c.value : "";
  Result<EnvValue> result = classify_value(c.key, c.value ? &value : nullptr, c.format, kSecrets);
  const std::string where = std::string(c.key) + "=" + value + " (format " + std::to_string(c.format) + ")";
  // A failed assertion returns from this function only, so the caller's loop goes on with the
  // remaining rows. The check must come first, as the next line would otherwise compare a value
  // with a message.
  ASSERT_EQ(result.ok(), c.ok) << where << ": " << (result ? describe(*result) : result.message());
  EXPECT_EQ(result ? describe(*result) : result.message(), c.expected) << where;
}

TEST(ClassifyValue, GivesTheKindOfEachValue) {
  // The same URL stands here in formats 1 and 2, since text around the port is allowed in both.
  // "${KEY:-unused}" shows a listed secret winning over the default, and the last row that a port
  // used twice becomes a template, not a port text.
  const ClassifyCase cases[] = {
      {"A", "", 1, "Fixed()", true},
      {"A", "text", 1, "Fixed(text)", true},
      {"A", "$$word", 1, "Fixed($word)", true},
      {"lower_case", "x", 1, "Fixed(x)", true},
      {"PORT", "${VANTRO_PORT}", 1, "PortText(|)", true},
      {"URL", "http://127.0.0.1:${VANTRO_PORT}/app", 1, "PortText(http://127.0.0.1:|/app)", true},
      {"URL", "http://127.0.0.1:${VANTRO_PORT}/app", 2, "PortText(http://127.0.0.1:|/app)", true},
      {"PORT", "${VANTRO_PORT:-80}", 1, "PortText(|)", true},
      {"TZ", "${TZ:-Europe/Berlin}", 1, "Setting(TZ=Europe/Berlin)", true},
      {"TZ", "${TZ:-}", 1, "Setting(TZ=)", true},
      {"K", "${KEY}", 1, "Secret(KEY,32)", true},
      {"K", "${KEY:-unused}", 1, "Secret(KEY,32)", true},
      {"K", "${TOKEN}", 2, "Secret(TOKEN,16)", true},
      {"DB", "postgres://u:${KEY}@db:${VANTRO_PORT}/${NAME:-app}", 2,
       "Template[Text(postgres://u:),Secret(KEY,32),Text(@db:),Port,Text(/),Setting(NAME=app)]", true},
      {"AB", "${A:-1}${B:-2}", 2, "Template[Setting(A=1),Setting(B=2)]", true},
      {"P2", "${VANTRO_PORT}${VANTRO_PORT}", 2, "Template[Port,Port]", true},
  };
  for (const ClassifyCase& c : cases) check_classify(c);
}

TEST(ClassifyValue, RefusesWhatCannotBeResolved) {
  // The tail of the message; each row puts its key in front.
  const std::string kFormat =
      ": a value is a fixed text, a text around ${VANTRO_PORT}, or one ${NAME} alone. A text with other "
      "names in it needs format 2.";
  const std::string kControl =
      ": the value is one line of plain text, without tabs, line breaks or other control characters.";
  // The second row has a bad key and no value, which proves that the key is judged first. In the
  // same way "$x\n" has both a plain dollar and a line break, and the line break is the one
  // reported.
  const ClassifyCase cases[] = {
      {"1A", "x", 1, "\"1A\" cannot be the name of an environment setting.", false},
      {"A-B", nullptr, 1, "\"A-B\" cannot be the name of an environment setting.", false},
      {"A", nullptr, 1, "A needs its value on its line.", false},
      {"A", "$x", 1, "\"$x\": a name is referred to as ${NAME}; a plain dollar sign is written \"$$\".", false},
      {"A", "${NAME}", 2,
       "A refers to NAME, which has no value. Give it one the user may change, as ${NAME:-value}, or let "
       "the Velmo make a secret: list NAME under \"secrets\" in x-velmo.",
       false},
      {"A", "${NAME:?set it}", 1,
       "A refers to NAME, which has no value. Give it one the user may change, as ${NAME:-value}, or let "
       "the Velmo make a secret: list NAME under \"secrets\" in x-velmo.",
       false},
      {"A", "x${KEY}", 1, "A" + kFormat, false},
      {"A", "${A:-1}${B:-2}", 1, "A" + kFormat, false},
      {"A", "${VANTRO_PORT}${VANTRO_PORT}", 1, "A" + kFormat, false},
      // In format 1 the format message comes before the missing default.
      {"A", "x${NAME}", 1, "A" + kFormat, false},
      {"A", "x${NAME}", 2,
       "A refers to NAME, which has no value. Give it one the user may change, as ${NAME:-value}, or let "
       "the Velmo make a secret: list NAME under \"secrets\" in x-velmo.",
       false},
      // A control character anywhere, a default's included, before the references are read.
      {"A", "a\nB=c", 1, "A" + kControl, false},
      {"A", "${X:-a\nKEY=mine}", 1, "A" + kControl, false},
      {"A", "pre${KEY}\r", 2, "A" + kControl, false},
      {"A", "a\tb", 1, "A" + kControl, false},
      {"A", "a\x7f", 1, "A" + kControl, false},
      {"A", "$x\n", 1, "A" + kControl, false},
  };
  for (const ClassifyCase& c : cases) check_classify(c);
}

TEST(ResolveValue, FillsInPortSettingsAndSecrets) {
  // Each line has a purpose. VANTRO_PORT=1 differs from the port passed below, so the expected
  // 8080 shows that the argument counts and not the settings. KEY appears twice, with spaces
  // around its first value: the first line wins and the spaces go. EMPTY must count as not set.
  const std::string settings =
      "# Settings of Demo.\nVANTRO_PORT=1\nKEY=  abc  \nKEY=later\nEMPTY=\nTZ=Asia/Tokyo\n NAME=x\n";
  struct Case {
    EnvValue value;
    const char* text;
    bool holds_secret;
  };
  // The fourth row expects "dflt" although EMPTY has a line of its own. The last two rows are both
  // templates, and only the one with a secret part is marked as holding a secret.
  const Case cases[] = {
      {FixedValue{"a b"}, "a b", false},
      {PortTextValue{"http://h:", "/x"}, "http://h:8080/x", false},
      {SettingValue{"TZ", "Europe/Berlin"}, "Asia/Tokyo", false},
      {SettingValue{"EMPTY", "dflt"}, "dflt", false},
      {SettingValue{"NAME", "dflt"}, "dflt", false},  // " NAME=" does not belong to NAME
      {SettingValue{"MISSING", ""}, "", false},
      {SecretValue{"KEY", 32}, "abc", true},
      {TemplateValue{{TextPart{"u:"}, SecretValue{"KEY", 32}, TextPart{"@"}, PortPart{}, SettingValue{"TZ", ""}}},
       "u:abc@8080Asia/Tokyo", true},
      {TemplateValue{{PortPart{}, SettingValue{"EMPTY", "d"}}}, "8080d", false},
  };
  for (const Case& c : cases) {
    Result<ResolvedValue> resolved = resolve_value(c.value, settings, 8080, "Demo");
    ASSERT_TRUE(resolved) << describe(c.value) << ": " << resolved.message();
    EXPECT_EQ(resolved->text, c.text) << describe(c.value);
    EXPECT_EQ(resolved->holds_secret, c.holds_secret) << describe(c.value);
  }
}

TEST(ResolveValue, ASecretTheSettingsLackEndsTheResolution) {
  // EMPTY has nothing but spaces after the equals sign, which must fail just like a name with no
  // line at all.
  const std::string settings = "VANTRO_PORT=1\nEMPTY=  \n";
  const EnvValue values[] = {
      SecretValue{"EMPTY", 16},
      SecretValue{"MISSING", 16},
      TemplateValue{{TextPart{"x"}, SecretValue{"MISSING", 16}}},
  };
  for (const EnvValue& value : values) {
    Result<ResolvedValue> resolved = resolve_value(value, settings, 1, "My App");
    ASSERT_FALSE(resolved) << describe(value);
    // Reads the expected name off the described value: "Secret(EMPTY,16)" contains EMPTY, and the
    // other two rows ask for MISSING.
    const std::string name = describe(value).find("EMPTY") != std::string::npos ? "EMPTY" : "MISSING";
    EXPECT_EQ(resolved.message(), "The settings of My App have no " + name + ".");
  }
}

TEST(MakeSecret, LowerCaseHexOfTheRandomBytes) {
  // Kept outside the lambda, so the count runs on from the first secret into the second.
  unsigned char next = 0;
  std::vector<std::size_t> calls;
  const RandomSource counting = [&](unsigned char* buffer, std::size_t size) -> Outcome {
    calls.push_back(size);
    // The factor 17 gives bytes with two equal digits: 0 is 00, 1 is 11, and 15 times 17 is 255,
    // or ff. The first 16 bytes thus spell the expected text below.
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<unsigned char>(next++ * 17);
    return Outcome::success();
  };
  Result<std::string> secret = make_secret(counting, 16);
  ASSERT_TRUE(secret);
  EXPECT_EQ(*secret, "00112233445566778899aabbccddeeff");
  // One request for all 16 bytes, not several smaller ones.
  EXPECT_EQ(calls, std::vector<std::size_t>{16});

  Result<std::string> long_secret = make_secret(counting, 32);
  ASSERT_TRUE(long_secret);
  // Two digits for each of the 32 bytes.
  EXPECT_EQ(long_secret->size(), 64u);
  EXPECT_EQ(long_secret->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(MakeSecret, AFailingOrMissingSourceGivesNoSecret) {
  const RandomSource failing = [](unsigned char*, std::size_t) -> Outcome { return fail("getrandom: EIO"); };
  // An empty RandomSource has to be caught before it is called, since calling an empty
  // std::function throws. Both sources give the same message, without the "getrandom: EIO" of the
  // failing one.
  for (const RandomSource& source : {failing, RandomSource()}) {
    Result<std::string> secret = make_secret(source, 16);
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.message(), "The operating system gave no random data.");
  }
}

}  // namespace
}  // namespace velmo
