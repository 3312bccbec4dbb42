/*
 * Feeds recipe texts from a fixture folder to check_recipe and compares the whole failure message,
 * or the fields of the checked Recipe, with what is written here. Two tables pair fixtures with
 * messages: kFailures for single faults, kFirstFailureWins for texts with two faults, where the
 * message shows which rule ran first. A further test walks the folder so that no failing fixture
 * stays out of the tables. Fixtures that pass are compared field by field and then go through
 * expect_invariants. The message constants are built at startup in the order they stand here, so a
 * constant that a table joins into its text has to stand above that table.
 */
#include "recipe/recipe_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "support/temp_folder.h"

namespace velmo {
namespace {

// VELMO_TEST_DATA has to be defined by the build as the path of the test data folder; without it
// this does not compile.
const std::filesystem::path kRecipes = std::filesystem::path(VELMO_TEST_DATA) / "recipes";

// Takes the name without ".yaml" and gives the file's text. The same short name is the key in the
// tables and the stem that EveryFixtureIsInATable compares, so a renamed file needs its row
// renamed too.
std::string fixture(const std::string& name) {
  const std::string text = testing::read_text(kRecipes / (name + ".yaml"));
  // An EXPECT, because an ASSERT can only return from a function that gives nothing. A missing
  // file is therefore recorded under its name, and the empty text still goes on to the caller.
  EXPECT_FALSE(text.empty()) << "missing fixture " << name;
  return text;
}

// Named-volume and example messages are long; each is built once here.
std::string named_volume(const std::string& entry) {
  // The entry is quoted exactly as the recipe writes it, so named_volume("data:/data:ro") begins
  // with "data:/data:ro" in quotes. One message serves many faults: no colon, an undeclared name,
  // a relative path, a third part or a host folder.
  return "\"" + entry +
         "\": an app keeps its data in a named volume, written \"<name>:/path/inside\" with the name declared under "
         "\"volumes\" at the end of the file. Folders of this computer are not handed to an app.";
}

// Fits only a volume with the key "data" in the app "demo", since both names are part of the text.
// The line breaks and the indentation of the example are compared too, as the message is matched
// whole.
const std::string kDataExample =
    "The volume \"data\" needs a fixed name that starts with \"vantro-demo-\", for example:\n"
    "  data:\n"
    "    name: vantro-demo-data";

// One message for seven single faults of the entry, from a missing list to an inside port of zero.
// Only "ports" that is not a list at all has another text, the one in the row "ports-text".
// "${VANTRO_PORT}" stands here literally; nothing replaces it.
const std::string kPorts =
    "An app is reachable from this computer only. Write exactly one entry under \"ports\": "
    "\"127.0.0.1:${VANTRO_PORT}:<the port inside the container>\".";

// Shared by a dollar sign and a control character in a command word. An entry that is not one text
// has its own message, in the row "command-empty-entry".
const std::string kCommand =
    "The service \"demo\": \"command\" is fixed text, one word per line. A value the user may change reaches the "
    "program under \"environment\".";

// Only the tail of a message: the rows put the sentence with the service and the refused key
// before it. They join it while the tables are being built, so below kFailures it would be read
// before it is constructed.
const std::string kServiceKeys =
    "It runs: image, container_name, restart, command, depends_on, environment, ports, volumes, networks.";

// The count is part of the text, so the fixtures that expect it must keep exactly three services.
const std::string kFormat1 = "An app of format 1 is one container: \"services\" has 3 entries. An app with helpers is "
                             "format 2: write \"format: 2\" in x-velmo.";

// Expected for 15 and 65, the first values outside the range on either side, and also for a word
// or a mapping in place of the number. The accepted end 64 is covered by
// "valid-secret-only-in-helper".
const std::string kSecretLength = "x-velmo: the secret KEY needs its length in bytes, 16 to 64.";

// Expected for 1023 and 65536, one step outside the range at each end, and for a word. A port that
// is left out gives the "has no" message instead. The accepted ends are in "valid-port-extremes"
// and "valid-port-lowest".
const std::string kPort = "x-velmo: \"port\" is the port on this computer, a number from 1024 to 65535.";

// A pattern, not a finished message: "{key}" must be filled in by undeclared_network before it is
// compared with anything.
const std::string kUndeclaredNetwork =
    "The service lists the network \"{key}\", which is not declared. Declare it under \"networks\" at the end of the "
    "file: with \"name: vantro-demo\" for this app's own network, or with \"name: vantro-<id>\" and \"external: "
    "true\" for the network of another app.";

// Works on a copy, so the pattern stays whole for the next call; undeclared_network("own") gives a
// text that begins: The service lists the network "own".
std::string undeclared_network(const std::string& key) {
  std::string message = kUndeclaredNetwork;
  // 5 is the length of "{key}" and has to follow it if the placeholder changes. If the placeholder
  // were gone, find would give npos and replace would throw, and since kFailures calls this while
  // it is being built, the program would end before the first test.
  message.replace(message.find("{key}"), 5, key);
  return message;
}

// The same text is expected for a name without the prefix and for the app's own id marked as
// external. expect_invariants checks the other side of this rule: uses does not hold the app's own
// id.
const std::string kExternal =
    "The network \"own\" is marked \"external\", so it is the network of another app: its name is \"vantro-<that "
    "app's id>\".";

// One row of either table. The message is a std::string because several rows build it at startup
// from constants and calls; it is the complete expected text, not a part to search for.
struct FailureCase {
  const char* fixture;
  std::string message;
};

// One fixture per rule that can fail, in the order the rules are applied.
const FailureCase kFailures[] = {
    {"reader-tab", "Line 4: indent with spaces, not with tabs."},
    {"file-list", "The file needs settings below it, each on its own line."},
    {"file-unknown-key",
     "The file has \"version\", which the Velmo does not run. It runs: name, services, volumes, networks, x-velmo, "
     "x-podman."},
    {"x-velmo-missing",
     "The file has no \"x-velmo\" block. It tells the Velmo the app's name, its port and how to see that it is "
     "ready."},
    {"x-velmo-text", "x-velmo needs settings below it, each on its own line."},
    {"x-velmo-unknown-key",
     "x-velmo has \"icon\", which the Velmo does not run. It runs: format, id, name, category, summary, port, ready, "
     "open, fallback-image, secrets, lesson, disk-mb, starts-used."},
    {"format-missing", "x-velmo has no \"format\"."},
    {"format-empty", "x-velmo: \"format\" needs a value on its line."},
    {"format-list", "x-velmo: \"format\" needs a value on its line."},
    {"format-3", "x-velmo: this Velmo reads formats 1 and 2; the file says format 3."},
    {"id-missing", "x-velmo has no \"id\"."},
    {"id-capital", "x-velmo: \"id\" is 2 to 32 small letters, digits and \"-\", starting with a letter."},
    {"port-missing", "x-velmo has no \"port\"."},
    {"port-1023", kPort},
    {"port-65536", kPort},
    {"port-word", kPort},
    {"secrets-text", "x-velmo: \"secrets\" needs settings below it, each on its own line."},
    {"secret-length-15", kSecretLength},
    {"secret-length-65", kSecretLength},
    {"secret-length-word", kSecretLength},
    {"secret-length-mapping", kSecretLength},
    {"secret-bad-name-bad-length", "x-velmo: the secret my-key needs its length in bytes, 16 to 64."},
    {"secret-bad-name", "x-velmo: \"my-key\" cannot be the name of a secret."},
    {"secret-port-name", "x-velmo: \"VANTRO_PORT\" cannot be the name of a secret."},
    {"file-name-wrong", "\"name\" is \"vantro-demo\" for the app \"demo\", or left out."},
    {"file-name-empty", "The file: \"name\" needs a value on its line."},
    {"services-missing", "The file has no \"services\"."},
    {"services-text", "\"services\" needs settings below it, each on its own line."},
    {"format1-three-services", kFormat1},
    {"format2-nine-services", "\"services\" has 9 entries. An app is at most 8 containers."},
    {"format2-no-ports",
     "One service is the app itself: the one with the entry under \"ports\". No service has one."},
    {"format2-two-ports",
     "Only the app itself has \"ports\"; here 2 services have. A helper is reached by the app, not from this "
     "computer."},
    {"format2-app-misnamed",
     "The service with the port is the app itself: name it \"demo\" (it is named \"web\"). Its helpers find it "
     "under that name."},
    {"volumes-text", "\"volumes\" needs settings below it, each on its own line."},
    {"helper-capital-name",
     "The helper \"Cache\" needs a name of 1 to 20 small letters, digits and \"-\", starting with a letter."},
    {"helper-long-name",
     "The helper \"cache-for-the-pages-1\" needs a name of 1 to 20 small letters, digits and \"-\", starting with "
     "a letter."},
    {"service-text", "The service \"demo\" needs settings below it, each on its own line."},
    {"format1-command",
     "The service \"demo\" has \"command\", which belongs to format 2. Write \"format: 2\" in x-velmo."},
    {"format1-depends-on",
     "The service \"demo\" has \"depends_on\", which belongs to format 2. Write \"format: 2\" in x-velmo."},
    {"service-unknown-key", "The service \"demo\" has \"privileged\", which the Velmo does not run. " + kServiceKeys},
    {"image-missing", "The service \"demo\" has no \"image\"."},
    {"image-space", "\"image\" is the image's address, without spaces."},
    {"image-dash", "\"image\" is the image's address, without spaces."},
    {"image-latest",
     "\"image\" names no fixed version. Write the version after a colon, for example "
     "\"docker.io/library/demo:1.2.3\"; \"latest\" changes under an app and is not taken."},
    {"image-no-tag",
     "\"image\" names no fixed version. Write the version after a colon, for example "
     "\"docker.io/library/demo:1.2.3\"; \"latest\" changes under an app and is not taken."},
    {"image-empty-tag",
     "\"image\" names no fixed version. Write the version after a colon, for example "
     "\"docker.io/library/demo:1.2.3\"; \"latest\" changes under an app and is not taken."},
    {"image-registry-port",
     "\"image\" names no fixed version. Write the version after a colon, for example "
     "\"localhost:5000/demo:1.2.3\"; \"latest\" changes under an app and is not taken."},
    {"container-name-app", "\"container_name\" is \"vantro-demo\" for the app \"demo\", or left out."},
    {"container-name-helper",
     "The service \"cache\": \"container_name\" is \"vantro-demo-cache\" for this helper of the app \"demo\", or "
     "left out."},
    {"restart-always", "\"restart\" is \"unless-stopped\" or left out: the Velmo brings apps back itself."},
    {"volumes-entry-text", "The service \"demo\": \"volumes\" is a list, one entry per line after \"- \"."},
    {"volume-no-colon", named_volume("data")},
    {"volume-undeclared", named_volume("cache:/cache")},
    {"volume-no-block", named_volume("data:/data")},
    {"volume-relative-path", named_volume("data:data")},
    {"volume-read-only", named_volume("data:/data:ro")},
    {"volume-drive-letter", named_volume("C:\\Users\\me\\demo:/data")},
    {"volume-host-folder", named_volume("./data:/data")},
    {"volume-parent-part", named_volume("data:/srv/../etc")},
    {"volume-control-character",
     "The service \"demo\": every entry of \"volumes\" is one line of plain text, without tabs, line breaks or other "
     "control characters."},
    {"volume-declared-text", kDataExample},
    {"volume-declared-extra-key", "The volume \"data\" has \"driver\", which the Velmo does not run. It runs: name."},
    {"volume-name-empty", "The volume \"data\": \"name\" needs a value on its line."},
    {"volume-name-other-app", kDataExample},
    {"volume-name-prefix-only", kDataExample},
    {"volume-name-capital", kDataExample},
    {"volume-same-path", "Two volumes are mounted at /data."},
    {"command-empty-entry", "The service \"demo\": every entry of \"command\" is one text."},
    {"command-dollar", kCommand},
    {"command-control", kCommand},
    {"environment-list", "\"environment\" needs settings below it, each on its own line."},
    {"environment-bad-key", "\"1TZ\" cannot be the name of an environment setting."},
    {"environment-nested", "TZ needs its value on its line."},
    {"environment-control-character",
     "TZ: the value is one line of plain text, without tabs, line breaks or other control characters."},
    {"environment-plain-dollar",
     "\"5$\": a name is referred to as ${NAME}; a plain dollar sign is written \"$$\"."},
    {"environment-no-default",
     "TZ refers to TZ, which has no value. Give it one the user may change, as ${TZ:-value}, or let the Velmo make "
     "a secret: list TZ under \"secrets\" in x-velmo."},
    {"environment-format1-mix",
     "URL: a value is a fixed text, a text around ${VANTRO_PORT}, or one ${NAME} alone. A text with other names in "
     "it needs format 2."},
    {"depends-on-text", "The service \"demo\": \"depends_on\" is a list, one entry per line after \"- \"."},
    {"fallback-image-latest",
     "\"fallback-image\" names no fixed version. Write the version after a colon, for example "
     "\"ghcr.io/demo/demo:1.2.3\"; \"latest\" changes under an app and is not taken."},
    {"ports-text", "The service \"demo\": \"ports\" is a list, one entry per line after \"- \"."},
    {"ports-missing", kPorts},
    {"ports-two", kPorts},
    {"ports-all-addresses", kPorts},
    {"ports-fixed-outside", kPorts},
    {"ports-inside-zero", kPorts},
    {"ports-inside-missing", kPorts},
    {"ports-other-name", kPorts},
    {"volume-unused-one-service", "The volume \"cache\" is declared but the service does not use it."},
    {"volume-unused-two-services", "The volume \"cache\" is declared but no service uses it."},
    {"helper-networks-empty",
     "The service \"cache\" lists \"networks\". Only the app itself joins networks; an app and its helpers find "
     "each other under their service names without one."},
    {"networks-text", "\"networks\" needs settings below it, each on its own line."},
    {"app-networks-text", "The service \"demo\": \"networks\" is a list, one entry per line after \"- \"."},
    {"network-text", "The network \"own\" needs settings below it, each on its own line."},
    {"network-unknown-key", "The network \"own\" has \"driver\", which the Velmo does not run. It runs: name, external."},
    {"network-no-name", "The network \"own\" has no \"name\"."},
    {"network-external-false", "The network \"own\": \"external\" is \"true\" or left out."},
    {"network-not-listed",
     "The network \"own\" is declared; the service lists it once under its own \"networks\", or it goes."},
    {"network-listed-twice",
     "The network \"own\" is declared; the service lists it once under its own \"networks\", or it goes."},
    {"network-own-misnamed",
     "The network \"own\" is this app's own network, so its name is \"vantro-demo\". The network of another app is "
     "marked \"external: true\"."},
    {"network-own-twice", "Two networks are named \"vantro-demo\"."},
    {"network-external-no-prefix", kExternal},
    {"network-external-own-id", kExternal},
    {"network-external-twice", "Two networks are named \"vantro-ollama\"."},
    {"network-undeclared", undeclared_network("other")},
    {"network-no-block", undeclared_network("own")},
    {"starts-used-no-external", "x-velmo: \"starts-used\" is for an app that joins the network of another app."},
    {"starts-used-no-network-bad-value",
     "x-velmo: \"starts-used\" is for an app that joins the network of another app."},
    {"starts-used-bad-value", "x-velmo: \"starts-used\" is \"true\" or \"false\"."},
    {"secret-unused", "x-velmo lists the secret KEY, but no line under \"environment\" uses it as ${KEY}."},
    {"secret-unused-second", "x-velmo lists the secret TOKEN, but no line under \"environment\" uses it as ${TOKEN}."},
    {"depends-on-unknown",
     "The service \"demo\": \"depends_on\" lists \"db\", which is not another service of this file."},
    {"depends-on-self",
     "The service \"cache\": \"depends_on\" lists \"cache\", which is not another service of this file."},
    {"depends-on-circle", "The services depend on each other in a circle under \"depends_on\"."},
    {"name-missing", "x-velmo has no \"name\"."},
    {"name-41", "x-velmo: \"name\" is longer than 40 characters."},
    {"name-tab", "x-velmo: \"name\" is one line of plain text."},
    {"category-missing", "x-velmo has no \"category\"."},
    {"category-31", "x-velmo: \"category\" is longer than 30 characters."},
    {"summary-161", "x-velmo: \"summary\" is longer than 160 characters."},
    {"summary-line-feed", "x-velmo: \"summary\" is one line of plain text."},
    {"name-direction-override",
     "x-velmo: \"name\" is plain text, without marks that change the direction of writing."},
    {"category-direction-isolate",
     "x-velmo: \"category\" is plain text, without marks that change the direction of writing."},
    {"summary-direction-mark",
     "x-velmo: \"summary\" is plain text, without marks that change the direction of writing."},
    {"ready-missing", "x-velmo has no \"ready\"."},
    {"ready-relative", "x-velmo: \"ready\" is a path on the app's own address, for example \"/\" or \"/health\"."},
    {"ready-201-bytes", "x-velmo: \"ready\" is a path on the app's own address, for example \"/\" or \"/health\"."},
    {"open-space", "x-velmo: \"open\" is a path on the app's own address, for example \"/\" or \"/health\"."},
    {"lesson-http", "x-velmo: \"lesson\" is a web address that starts with https://."},
    {"lesson-space", "x-velmo: \"lesson\" is a web address that starts with https://."},
    {"disk-mb-0",
     "x-velmo: \"disk-mb\" is what the app takes on disk once downloaded, in MB, for example 1200."},
    {"disk-mb-200001",
     "x-velmo: \"disk-mb\" is what the app takes on disk once downloaded, in MB, for example 1200."},
};

// Stands below kFailures, which spells the same text out in its own rows, so a change of wording
// has to be made in both places. The example is made from the recipe's own image address:
// "image-registry-port" expects "localhost:5000/demo:1.2.3" where this has
// "docker.io/library/demo:1.2.3".
const std::string kImageLatest =
    "\"image\" names no fixed version. Write the version after a colon, for example "
    "\"docker.io/library/demo:1.2.3\"; \"latest\" changes under an app and is not taken.";

// The first TZ is the environment key, the later ones the name that its value refers to; in this
// fixture the two are the same. The row "environment-no-default" holds the same text written out.
const std::string kRefersToTz =
    "TZ refers to TZ, which has no value. Give it one the user may change, as ${TZ:-value}, or let the Velmo make a "
    "secret: list TZ under \"secrets\" in x-velmo.";

// The same wording covers a declared network that is not listed and one that is listed twice, as
// the two rows in kFailures show; here it serves the rows about order.
const std::string kNotListed =
    "The network \"own\" is declared; the service lists it once under its own \"networks\", or it goes.";

// Fixtures with two faults: the rule applied first wins.
const FailureCase kFirstFailureWins[] = {
    {"order-file-keys-before-x-velmo",
     "The file has \"version\", which the Velmo does not run. It runs: name, services, volumes, networks, x-velmo, "
     "x-podman."},
    {"order-x-velmo-keys-before-format",
     "x-velmo has \"icon\", which the Velmo does not run. It runs: format, id, name, category, summary, port, ready, "
     "open, fallback-image, secrets, lesson, disk-mb, starts-used."},
    {"order-format-before-id", "x-velmo: this Velmo reads formats 1 and 2; the file says format 3."},
    {"order-id-before-port", "x-velmo: \"id\" is 2 to 32 small letters, digits and \"-\", starting with a letter."},
    {"order-port-before-secrets", kPort},
    {"order-secrets-before-file-name", kSecretLength},
    {"order-file-name-before-services", "\"name\" is \"vantro-demo\" for the app \"demo\", or left out."},
    {"order-services-before-volumes-block", kFormat1},
    {"order-volumes-block-before-services", "\"volumes\" needs settings below it, each on its own line."},
    {"order-services-before-fallback-image", kImageLatest},
    {"order-fallback-image-before-ports",
     "\"fallback-image\" names no fixed version. Write the version after a colon, for example "
     "\"ghcr.io/demo/demo:1.2.3\"; \"latest\" changes under an app and is not taken."},
    {"order-ports-before-volume-use", kPorts},
    {"order-volume-use-before-helper-networks", "The volume \"data\" is declared but no service uses it."},
    {"order-helper-networks-before-networks",
     "The service \"cache\" lists \"networks\". Only the app itself joins networks; an app and its helpers find "
     "each other under their service names without one."},
    {"order-networks-before-starts-used", kNotListed},
    {"order-starts-used-before-secrets-use",
     "x-velmo: \"starts-used\" is for an app that joins the network of another app."},
    {"order-secrets-use-before-depends-on",
     "x-velmo lists the secret KEY, but no line under \"environment\" uses it as ${KEY}."},
    {"order-unknown-dependency-before-circle",
     "The service \"cache\": \"depends_on\" lists \"db\", which is not another service of this file."},
    {"order-circle-before-name", "The services depend on each other in a circle under \"depends_on\"."},
    {"order-name-before-category", "x-velmo has no \"name\"."},
    {"order-category-before-summary", "x-velmo: \"category\" is longer than 30 characters."},
    {"order-summary-before-ready", "x-velmo: \"summary\" is one line of plain text."},
    {"order-ready-before-open",
     "x-velmo: \"ready\" is a path on the app's own address, for example \"/\" or \"/health\"."},
    {"order-open-before-lesson",
     "x-velmo: \"open\" is a path on the app's own address, for example \"/\" or \"/health\"."},
    {"order-lesson-before-disk-mb", "x-velmo: \"lesson\" is a web address that starts with https://."},
    {"order-first-service-first", kImageLatest},
    {"order-helper-name-before-its-mapping",
     "The helper \"Cache\" needs a name of 1 to 20 small letters, digits and \"-\", starting with a letter."},
    {"order-format-2-keys-before-other-keys",
     "The service \"demo\" has \"command\", which belongs to format 2. Write \"format: 2\" in x-velmo."},
    {"order-keys-before-image", "The service \"demo\" has \"privileged\", which the Velmo does not run. " + kServiceKeys},
    {"order-image-before-container-name", kImageLatest},
    {"order-container-name-before-restart", "\"container_name\" is \"vantro-demo\" for the app \"demo\", or left out."},
    {"order-restart-before-volumes", "\"restart\" is \"unless-stopped\" or left out: the Velmo brings apps back itself."},
    {"order-volumes-before-command", named_volume("/srv:/data")},
    {"order-command-before-environment", kCommand},
    {"order-environment-before-depends-on", kRefersToTz},
    {"order-environment-in-file-order",
     "\"$x\": a name is referred to as ${NAME}; a plain dollar sign is written \"$$\"."},
    {"order-volume-entries-in-order", "Two volumes are mounted at /data."},
    {"order-declared-networks-before-listed", kNotListed},
    {"order-network-shape-before-listing", "The network \"own\": \"external\" is \"true\" or left out."},
};

// A fixture that passes by mistake ends the test at once, while a wrong message is only recorded
// and the loop goes on, so one run shows all wrong messages up to the first fixture that passes.
TEST(CheckRecipe, EveryFaultGivesItsMessage) {
  for (const FailureCase& c : kFailures) {
    Result<Recipe> recipe = check_recipe(fixture(c.fixture));
    // The message is asked for only after the result is known to be a failure, and a fixture that
    // passed is named in the output.
    ASSERT_FALSE(recipe) << c.fixture << " passed";
    EXPECT_EQ(recipe.message(), c.message) << c.fixture;
  }
}

// Guards the order of the steps inside check_recipe. "order-port-before-secrets", for example,
// expects kPort; if the secrets were checked before the port, kSecretLength would come back and
// the row would fail. Moving a rule therefore means changing rows here, even when the messages
// themselves stay the same.
TEST(CheckRecipe, TheFirstFailingRuleWins) {
  for (const FailureCase& c : kFirstFailureWins) {
    Result<Recipe> recipe = check_recipe(fixture(c.fixture));
    ASSERT_FALSE(recipe) << c.fixture << " passed";
    EXPECT_EQ(recipe.message(), c.message) << c.fixture;
  }
}

// A NUL, which no fixture file holds, would cut the text short in the runtime's arguments.
TEST(CheckRecipe, ANulByteIsRefusedWhereItWouldCutTheText) {
  using namespace std::string_literals;
  // The texts are std::string, not const char*, because some hold a NUL: a plain pointer would
  // lose everything after it.
  struct Case {
    const char* fixture;
    std::string from;
    std::string to;
    std::string message;
  };
  // The common end of the three messages; each row puts its own subject in front.
  const std::string plain = " is one line of plain text, without tabs, line breaks or other control characters.";
  // The s suffix keeps the whole literal, so "PRICE: 5\0$$"s has 11 characters where a C string
  // would end after 8. A digit right after \0 would be read as part of the escape, so the
  // character that follows must not be one. The replacements also remove the fixture's first
  // fault: the lone "$" becomes a valid "$$" or a reference with a default, and the ".." part
  // goes, which leaves the NUL as the thing to refuse.
  const Case cases[] = {
      {"environment-plain-dollar", "PRICE: 5$", "PRICE: 5\0$$"s, "PRICE: the value" + plain},
      {"environment-plain-dollar", "PRICE: 5$", "PRICE: ${P:-5\0}"s, "PRICE: the value" + plain},
      {"volume-parent-part", "data:/srv/../etc", "data:/srv\0/etc"s,
       "The service \"demo\": every entry of \"volumes\"" + plain},
  };
  // Each case edits a fresh copy of the fixture in memory, so two rows can start from the same
  // file.
  for (const Case& c : cases) {
    std::string text = fixture(c.fixture);
    // If the fixture's wording drifted, find would give npos and the replace below would throw;
    // this stops with the fixture's name instead.
    ASSERT_NE(text.find(c.from), std::string::npos) << c.fixture;
    text.replace(text.find(c.from), c.from.size(), c.to);
    Result<Recipe> recipe = check_recipe(text);
    ASSERT_FALSE(recipe) << c.to << " passed";
    EXPECT_EQ(recipe.message(), c.message) << c.fixture;
  }
}

// Looks from the folder to the tables: a failing fixture added without a row is reported here. The
// other direction, a row without its file, is noticed by fixture() when the row is run.
TEST(CheckRecipe, EveryFixtureIsInATable) {
  std::set<std::string> listed;
  // insert(...).second is false when the name is already in the set. Both tables fill the same
  // set, so a fixture may not stand twice in one table nor once in each.
  for (const FailureCase& c : kFailures) EXPECT_TRUE(listed.insert(c.fixture).second) << "twice: " << c.fixture;
  for (const FailureCase& c : kFirstFailureWins) {
    EXPECT_TRUE(listed.insert(c.fixture).second) << "twice: " << c.fixture;
  }
  // The iterator gives the files in no fixed order and does not go into subfolders. Neither
  // matters here, as each name is only looked up in the set.
  for (const auto& file : std::filesystem::directory_iterator(kRecipes)) {
    // stem() drops the last extension: "port-1023.yaml" becomes "port-1023", the form used in the
    // tables.
    const std::string name = file.path().stem().string();
    // The prefix is what marks a fixture as one that must pass. The tests below name those
    // themselves, and a failing fixture must not be given this prefix, or its missing row would go
    // unreported.
    if (name.starts_with("valid-")) continue;
    EXPECT_TRUE(listed.count(name) == 1) << name << ".yaml has no expected message";
  }
}

// What every checked recipe promises.
void expect_invariants(const Recipe& recipe) {
  // The set starts with the app's own container, so a helper that shares its name with the app
  // fails just like two helpers that share one.
  std::set<std::string> containers = {recipe.container};
  // Ends with "-", so for the app "notes" a volume must begin with "vantro-notes-"; "vantro-notes"
  // alone or "vantro-notesdata" would not do.
  const std::string prefix = "vantro-" + recipe.id + "-";
  const auto check_mounts = [&](const std::vector<Mount>& mounts) {
    // A new set for each container: a path may be mounted once within one container, but the app
    // and a helper may both use the same path.
    std::set<std::string> paths;
    for (const Mount& mount : mounts) {
      // The size test asks for at least one character after the prefix. For the id "a--" the
      // prefix "vantro-a---" has 11 characters and the volume "vantro-a---0" has 12, so it just
      // passes.
      EXPECT_TRUE(mount.volume.starts_with(prefix) && mount.volume.size() > prefix.size()) << mount.volume;
      EXPECT_TRUE(paths.insert(mount.path).second) << mount.path;
    }
  };
  check_mounts(recipe.mounts);
  for (const Helper& helper : recipe.helpers) {
    EXPECT_TRUE(containers.insert(helper.container).second) << helper.container;
    check_mounts(helper.mounts);
  }
  // A set drops repeats, so equal sizes mean that no other app is named twice in uses.
  std::set<std::string> uses(recipe.uses.begin(), recipe.uses.end());
  EXPECT_EQ(uses.size(), recipe.uses.size());
  EXPECT_EQ(uses.count(recipe.id), 0u);
}

// Each case checks only what its fixture is about, and the common promises are checked after it.
// An ASSERT inside a case's lambda leaves only that lambda, so expect_invariants still runs for
// the recipe.
TEST(CheckRecipe, SmallValidRecipesPass) {
  struct Case {
    const char* fixture;
    std::function<void(const Recipe&)> expect;
  };
  const Case cases[] = {
      {"valid-service-named-freely", [](const Recipe& r) { EXPECT_EQ(r.container, "vantro-demo"); }},
      {"valid-format2-one-service",
       [](const Recipe& r) {
         // The container is named after the app's id alone; only helpers get their service name
         // added. Format 2 allows helpers but does not ask for one.
         EXPECT_EQ(r.container, "vantro-demo");
         EXPECT_TRUE(r.helpers.empty());
       }},
      {"valid-image-digest", [](const Recipe& r) { EXPECT_EQ(r.image, "localhost:5000/demo@sha256:9b2c"); }},
      {"valid-registry-port-and-tag", [](const Recipe& r) { EXPECT_EQ(r.image, "localhost:5000/team/demo:v2"); }},
      {"valid-port-extremes",
       [](const Recipe& r) {
         // 65535 is the highest port accepted on both sides.
         EXPECT_EQ(r.port, 65535);
         EXPECT_EQ(r.inside_port, 65535);
       }},
      {"valid-port-lowest",
       [](const Recipe& r) {
         // The lower ends differ: 1024 for the port on this computer, 1 for the port inside the
         // container, where "ports-inside-zero" shows 0 refused.
         EXPECT_EQ(r.port, 1024);
         EXPECT_EQ(r.inside_port, 1);
       }},
      {"valid-name-40",
       [](const Recipe& r) {
         EXPECT_EQ(r.name.size(), 80u);  // 40 characters of two bytes each
         // Exactly at the limits of 30 and 160; "category-31" and "summary-161" are the refused
         // neighbours.
         EXPECT_EQ(r.category, std::string(30, 'c'));
         EXPECT_EQ(r.summary, std::string(160, 's'));
       }},
      {"valid-edge-names",
       [](const Recipe& r) {
         // An id may end in dashes, and nothing is trimmed when names are put together: "vantro-"
         // + "a--" + "-" + "c" gives "vantro-a---c".
         EXPECT_EQ(r.id, "a--");
         ASSERT_EQ(r.helpers.size(), 1u);
         EXPECT_EQ(r.helpers[0].container, "vantro-a---c");
         ASSERT_EQ(r.helpers[0].mounts.size(), 1u);
         EXPECT_EQ(r.helpers[0].mounts[0].volume, "vantro-a---0");
         // The root itself is accepted as a mount path.
         EXPECT_EQ(r.helpers[0].mounts[0].path, "/");
       }},
      {"valid-secret-only-in-helper",
       [](const Recipe& r) {
         ASSERT_EQ(r.helpers.size(), 1u);
         ASSERT_EQ(r.helpers[0].environment.size(), 1u);
         // get_if gives null for another kind of value, where get would throw, so a wrong kind is
         // reported by the line below as an ordinary failure.
         const auto* secret = std::get_if<SecretValue>(&r.helpers[0].environment[0].value);
         ASSERT_NE(secret, nullptr);  // a default beside a listed secret is never used
         EXPECT_EQ(secret->name, "CACHE_KEY");
         // 64 is the upper end of the allowed length. It comes from the "secrets" block, even
         // though only a helper uses the secret.
         EXPECT_EQ(secret->length, 64u);
       }},
      {"valid-starts-used-true",
       [](const Recipe& r) {
         EXPECT_TRUE(r.starts_used);
         // uses holds ids of other apps, not network names: "vantro-ollama" is listed as "ollama".
         EXPECT_EQ(r.uses, std::vector<std::string>{"ollama"});
       }},
  };
  for (const Case& c : cases) {
    // The lambdas do not know which fixture they are given; the trace adds its name to every
    // failure reported from inside them.
    SCOPED_TRACE(c.fixture);
    Result<Recipe> recipe = check_recipe(fixture(c.fixture));
    // Has to come before *recipe is read below: a failed result holds no Recipe, and the message
    // tells which rule refused the fixture.
    ASSERT_TRUE(recipe) << recipe.message();
    c.expect(*recipe);
    expect_invariants(*recipe);
  }
}

// Keeps the order and any repeats, so that a comparison with a list of keys also checks the order
// of the entries.
std::vector<std::string> keys_of(const std::vector<EnvEntry>& environment) {
  std::vector<std::string> keys;
  for (const EnvEntry& entry : environment) keys.push_back(entry.key);
  return keys;
}

TEST(CheckRecipe, FormatOneGivesEveryField) {
  Result<Recipe> checked = check_recipe(fixture("valid-format1"));
  ASSERT_TRUE(checked) << checked.message();
  // Refers into checked, which therefore has to live as long as r is used.
  const Recipe& r = *checked;
  EXPECT_EQ(r.id, "notes");
  EXPECT_EQ(r.name, "Notes");
  EXPECT_EQ(r.category, "Writing");
  EXPECT_EQ(r.summary, "Notes in the browser.");
  EXPECT_EQ(r.port, 35001);
  EXPECT_EQ(r.inside_port, 3000);
  EXPECT_EQ(r.ready_path, "/api/health");
  EXPECT_EQ(r.open_path, "/start");
  EXPECT_EQ(r.lesson, "https://learn.velmo.example/notes");
  // A digest after "@" counts as a fixed version, so a fallback image needs no tag beside it.
  EXPECT_EQ(r.fallback_image,
            "ghcr.io/notes/notes@sha256:3f1a9c0e5b7d2468ace13579bdf02468ace13579bdf02468ace13579bdf02468");
  EXPECT_EQ(r.disk_mb, 1200u);
  EXPECT_TRUE(r.starts_used);
  EXPECT_FALSE(r.built_in);
  EXPECT_FALSE(r.source);
  EXPECT_EQ(r.container, "vantro-notes");
  EXPECT_EQ(r.image, "docker.io/library/notes:2.4.1");
  // Format 1 refuses "command" altogether, so a recipe of that format has none.
  EXPECT_TRUE(r.command.empty());
  // Stops here if the number is wrong, since the lines below read both mounts by index.
  ASSERT_EQ(r.mounts.size(), 2u);
  EXPECT_EQ(r.mounts[0].volume, "vantro-notes-data");
  EXPECT_EQ(r.mounts[0].path, "/var/lib/notes");
  EXPECT_EQ(r.mounts[1].volume, "vantro-notes-config");
  EXPECT_EQ(r.mounts[1].path, "/etc/notes");
  EXPECT_EQ(r.own_network, "vantro-notes");
  EXPECT_EQ(r.uses, std::vector<std::string>{"ollama"});
  EXPECT_TRUE(r.helpers.empty());

  // The lines below read the entries by index and rely on this order.
  EXPECT_EQ(keys_of(r.environment), (std::vector<std::string>{"EMPTY", "FIXED", "URL", "TZ", "NOTES_KEY", "ZONE"}));
  // std::get throws when the entry holds another kind, so these lines check the kind as well as
  // the content. An empty value stays an entry with an empty text; it is not dropped.
  EXPECT_EQ(std::get<FixedValue>(r.environment[0].value).text, "");
  // A plain dollar sign is written "$$" in the recipe and comes back as a single one, so "$HOME"
  // here is text and not a reference.
  EXPECT_EQ(std::get<FixedValue>(r.environment[1].value).text, "$HOME/notes");
  EXPECT_EQ(std::get<PortTextValue>(r.environment[2].value).prefix, "http://127.0.0.1:");
  EXPECT_EQ(std::get<PortTextValue>(r.environment[2].value).suffix, "/");
  EXPECT_EQ(std::get<SettingValue>(r.environment[3].value).default_text, "Europe/Berlin");
  EXPECT_EQ(std::get<SecretValue>(r.environment[4].value).length, 32u);
  // ZONE keeps its own default "UTC" in its entry, although the settings text below has a single
  // line for TZ, with the default that came first.
  EXPECT_EQ(std::get<SettingValue>(r.environment[5].value).default_text, "UTC");

  // The first default of a name wins.
  EXPECT_EQ(r.settings_template,
            "# Settings of Notes. The Velmo reads this file when it starts the app.\n"
            "VANTRO_PORT=35001\n"
            "NOTES_KEY=\n"
            "TZ=Europe/Berlin\n");
  expect_invariants(r);
}

// Covers what format 2 adds: helpers in start order, commands, and values that mix text with
// references. The helper checks use the position in the sorted list, not the position in the file.
TEST(CheckRecipe, FormatTwoOrdersHelpersByTheirDependencies) {
  Result<Recipe> checked = check_recipe(fixture("valid-format2"));
  ASSERT_TRUE(checked) << checked.message();
  const Recipe& r = *checked;
  EXPECT_EQ(r.container, "vantro-board");
  EXPECT_EQ(r.image, "registry.example:5000/board/board:1.0");
  EXPECT_EQ(r.command, (std::vector<std::string>{"serve", "--port=3000"}));
  EXPECT_EQ(r.inside_port, 3000);
  EXPECT_EQ(r.open_path, "/");
  EXPECT_FALSE(r.lesson);
  EXPECT_FALSE(r.fallback_image);
  // 0 can only mean that the size was left out, since a written 0 is refused ("disk-mb-0").
  EXPECT_EQ(r.disk_mb, 0u);
  EXPECT_FALSE(r.starts_used);
  // Joining another app's network does not need a network of its own, and it does not turn
  // starts_used on either.
  EXPECT_FALSE(r.own_network);
  EXPECT_EQ(r.uses, std::vector<std::string>{"ollama"});
  ASSERT_EQ(r.mounts.size(), 1u);
  EXPECT_EQ(r.mounts[0].volume, "vantro-board-files");

  // waits_for_app also follows indirect dependencies: proxy depends on worker, which waits for the
  // app, so proxy waits too. It is not the same as standing after the app in the list, as mailer
  // is last and still waits for nobody.
  struct Expected {
    const char* service;
    bool waits_for_app;
  };
  // db and cache before the app, worker after it, proxy after worker; mailer waits for nobody.
  const Expected order[] = {{"db", false}, {"cache", false}, {"worker", true}, {"proxy", true}, {"mailer", false}};
  // Equal sizes keep order[i] within its array in the loop below.
  ASSERT_EQ(r.helpers.size(), std::size(order));
  for (std::size_t i = 0; i < r.helpers.size(); ++i) {
    EXPECT_EQ(r.helpers[i].service, order[i].service) << i;
    EXPECT_EQ(r.helpers[i].container, std::string("vantro-board-") + order[i].service) << i;
    EXPECT_EQ(r.helpers[i].waits_for_app, order[i].waits_for_app) << order[i].service;
  }
  ASSERT_EQ(r.helpers[0].mounts.size(), 1u);
  EXPECT_EQ(r.helpers[0].mounts[0].volume, "vantro-board-db");
  EXPECT_EQ(r.helpers[0].mounts[0].path, "/var/lib/postgresql/data");
  // Position 2 is worker. Its image is checked to see that a helper's content moves along with its
  // name when the helpers are sorted.
  EXPECT_EQ(r.helpers[2].image, "docker.io/library/worker:3.1");

  const auto& url = std::get<TemplateValue>(r.environment[0].value).parts;
  ASSERT_EQ(url.size(), 4u);
  EXPECT_EQ(std::get<TextPart>(url[0]).text, "postgres://board:");
  EXPECT_EQ(std::get<SecretValue>(url[1]).name, "DB_PASSWORD");
  // The length is looked up in the "secrets" block, as a reference in a value carries only the
  // name.
  EXPECT_EQ(std::get<SecretValue>(url[1]).length, 24u);
  EXPECT_EQ(std::get<TextPart>(url[2]).text, "@db:5432/");
  EXPECT_EQ(std::get<SettingValue>(url[3]).default_text, "board");
  // Text around a single ${VANTRO_PORT} stays a PortTextValue in format 2 as well; it does not
  // become a template.
  EXPECT_TRUE(std::holds_alternative<PortTextValue>(r.environment[2].value));
  // A PortTextValue has one prefix and one suffix and so room for one port only. A value that
  // names the port twice has to be a template, here with the port as its first and last part.
  const auto& twice = std::get<TemplateValue>(r.environment[3].value).parts;
  ASSERT_EQ(twice.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<PortPart>(twice[0]) && std::holds_alternative<PortPart>(twice[2]));

  // Secrets in block order; settings from the app, then the helpers in start order
  // (db's LOG_LEVEL comes before worker's, though worker stands first in the file).
  EXPECT_EQ(r.settings_template,
            "# Settings of Board. The Velmo reads this file when it starts the app.\n"
            "VANTRO_PORT=35002\n"
            "DB_PASSWORD=\n"
            "BOARD_TOKEN=\n"
            "MAIL_TOKEN=\n"
            "DB_NAME=board\n"
            "TZ=Europe/Berlin\n"
            "LOG_LEVEL=warn\n"
            "API_PATH=api\n");
  // Gives the secrets in the same order as their empty lines in the settings text above:
  // DB_PASSWORD, BOARD_TOKEN, MAIL_TOKEN.
  const std::vector<SecretSpec> secrets = recipe_secrets(r);
  ASSERT_EQ(secrets.size(), 3u);
  EXPECT_EQ(secrets[0].name, "DB_PASSWORD");
  EXPECT_EQ(secrets[1].name, "BOARD_TOKEN");
  EXPECT_EQ(secrets[2].name, "MAIL_TOKEN");
  expect_invariants(r);
}

}  // namespace
}  // namespace velmo
