// The page's texts read into commands, and the words the page's script can send.
#include "logic/command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmo::desktop {
namespace {

// One table drives both directions, so a word changed only in the reading or only in the writing
// fails here. The commands compare field by field, which also covers the start flag that separates
// "shelf-install" from "shelf-take". The preview row holds a second colon and both kinds of line
// break, to show that the argument passes through unchanged.
TEST(Command, EveryMessageReadsAsItsCommandAndIsWrittenBackTheSame) {
  struct Case {
    const char* text;
    Command command;
  };
  const Case cases[] = {
      {"ready", command::Ready{}},
      {"quit", command::Quit{}},
      {"window", command::OpenWindow{}},
      {"refresh", command::Refresh{}},
      {"data", command::OpenDataFolder{}},
      {"setup", command::RunSetup{}},
      {"desktop", command::OpenPodmanDesktop{}},
      {"desktop-get", command::GetPodmanDesktop{}},
      {"terminal", command::OpenTerminal{}},
      {"update", command::Update{}},
      {"update-look", command::LookForUpdate{}},
      {"shelves", command::FetchShelves{}},
      {"open:n8n", command::AppAction{AppVerb::Open, "n8n"}},
      {"stop:n8n", command::AppAction{AppVerb::Stop, "n8n"}},
      {"remove:gitea", command::AppAction{AppVerb::Remove, "gitea"}},
      {"model:ollama", command::AppAction{AppVerb::Model, "ollama"}},
      {"backup:gitea", command::AppAction{AppVerb::Backup, "gitea"}},
      {"rollback:gitea", command::AppAction{AppVerb::Rollback, "gitea"}},
      {"rollback-forget:gitea", command::AppAction{AppVerb::LetGo, "gitea"}},
      {"open:", command::AppAction{AppVerb::Open, ""}},
      {"lesson:ollama", command::OpenLesson{"ollama"}},
      {"first:gitea", command::OpenFirstSteps{"gitea"}},
      {"preview:a: b\nc:\r\n", command::PreviewRecipe{"a: b\nc:\r\n"}},
      {"add:x-velmo:", command::AddRecipe{"x-velmo:"}},
      {"add-bundle:/media/stick/notes.bundle", command::AddBundle{"/media/stick/notes.bundle"}},
      {"forget:notes", command::ForgetApp{"notes"}},
      {"passwords:notes", command::ShowPasswords{"notes"}},
      {"shelf-add:https://a.example/s.yaml", command::AddShelf{"https://a.example/s.yaml"}},
      {"shelf-forget:https://a.example/s.yaml", command::ForgetShelf{"https://a.example/s.yaml"}},
      {"shelf-install:https://a.example/n.yaml", command::TakeFromShelf{"https://a.example/n.yaml", true}},
      {"shelf-take:https://a.example/n.yaml", command::TakeFromShelf{"https://a.example/n.yaml", false}},
  };
  for (const Case& c : cases) {
    // Comparing whole optionals makes an unread text a plain mismatch; nothing is dereferenced,
    // and the remaining rows still run.
    EXPECT_EQ(parse_command(c.text), std::optional<Command>(c.command)) << c.text;
    EXPECT_EQ(command_text(c.command), c.text);
  }
}

// Near misses of real messages: other letter case, a leading space, a trailing line break, a verb
// without its colon and a fixed word with one. "data:" passes the fixed words unmatched, splits
// into the verb "data" and fails because parse_verb has no such verb.
TEST(Command, TextsThatAreNoMessage) {
  for (const char* text : {"", "nonsense", "READY", "Refresh", "open", "OPEN:n8n", "data:", "refresh:", " open:n8n",
                           "shelf:x", "ready\n"}) {
    EXPECT_FALSE(parse_command(text)) << text;
  }
}

// A file that cannot be opened gives an empty string rather than an error here; the list of
// expected words in the last test then fails.
std::string source_text(const std::string& name) {
  std::ifstream file(std::string(VELMO_APP_PAGE_SOURCES) + "/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every message the page's sources can send, each ending in ":" when an argument follows:
// send('word') and askShelves('word'), data-send="word", template texts `verb:${...}`, the link table's words and
// the shelf confirmation's two verbs.
std::set<std::string> page_messages() {
  const std::string script = source_text("page.js");
  const std::string html = source_text("page.html");
  std::set<std::string> found;
  // Inserts the first capture group of each match plus the suffix. The set merges a word sent from
  // several places. The iterators point into the text and the pattern, so both must live through
  // the loop, as the strings above and the temporary regex of each call do.
  const auto collect = [&found](const std::string& text, const std::regex& pattern, const std::string& suffix) {
    for (std::sregex_iterator at(text.begin(), text.end(), pattern), end; at != end; ++at) {
      found.insert((*at)[1].str() + suffix);
    }
  };
  // Matches only a single quoted literal as the sole argument; a call with a variable or a second
  // argument is not seen.
  collect(script, std::regex(R"re((?:send|askShelves)\('([^']*)'\))re"), "");
  collect(html, std::regex(R"re(data-send="([^"]*)")re"), "");
  // The backtick must stand directly before the verb, so only a template text that begins with the
  // verb counts: `open:${id}` gives "open:".
  collect(script, std::regex(R"re(`([a-z-]+):\$\{)re"), ":");
  // The word boundary keeps longer names that end in "word", such as "password", from matching.
  collect(script, std::regex(R"re(\bword: '([a-z-]+)')re"), ":");
  // This pattern and the next read the same conditional, one for each outcome. From ?
  // 'shelf-install' : 'shelf-take'}: this one takes "shelf-install:" and the next takes
  // "shelf-take:".
  collect(script, std::regex(R"re(\? '([a-z-]+)' : '[a-z-]+'\}:)re"), ":");
  collect(script, std::regex(R"re(\? '[a-z-]+' : '([a-z-]+)'\}:)re"), ":");
  return found;
}

// Checks two things in turn: that the patterns still find the listed words, and that each word
// found, listed or not, is one parse_command accepts. A new button with an unknown word therefore
// fails without a change to the list.
TEST(Command, EveryWordThePageCanSendIsOneTheProgramKnows) {
  const std::set<std::string> messages = page_messages();
  // What the page's buttons and fields send, so that a change of the sources' shape that
  // hides them from the patterns above fails here rather than passing with nothing read.
  for (const char* expected : {"ready", "refresh", "data", "setup", "terminal", "update", "update-look", "desktop",
                               "desktop-get", "shelves", "open:", "stop:", "first:", "lesson:", "model:", "passwords:",
                               "backup:", "rollback:", "rollback-forget:", "remove:", "forget:", "shelf-add:", "shelf-forget:", "shelf-install:",
                               "shelf-take:", "preview:", "add:"}) {
    EXPECT_EQ(messages.count(expected), 1u) << expected << " is not found in the page's sources";
  }
  for (const std::string& message : messages) {
    // A verb gets "n8n" as a sample argument, so "open:" is tried as "open:n8n"; a fixed word is
    // tried as it stands, since a colon or argument would make it unreadable.
    EXPECT_TRUE(parse_command(message.ends_with(":") ? message + "n8n" : message)) << message;
  }
}

}  // namespace
}  // namespace velmo::desktop
