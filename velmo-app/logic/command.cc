/*
 * Reads the texts of the page into commands and writes commands back as texts. parse_command
 * compares the whole text with the fixed words first, and only then splits it at the first colon
 * and hands both halves to parse_verb. command_text goes the other way, choosing by the variant's
 * alternative. The two tables serve both directions, but the remaining verbs are spelled once in
 * parse_verb and once in command_text, so those two change together.
 */
#include "logic/command.h"

#include <array>
#include <type_traits>
#include <utility>

namespace velmo::desktop {

namespace {

struct Word {
  std::string_view text;
  Command command;
};

// The array's size must match the list: a spare entry would have an empty text and the variant's
// first alternative, so "" would read as Ready.
const std::array<Word, 12>& fixed_words() {
  static const std::array<Word, 12> words = {{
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
  }};
  return words;
}

constexpr std::array<std::pair<std::string_view, AppVerb>, 7> kAppVerbs = {{
    {"open", AppVerb::Open},
    {"stop", AppVerb::Stop},
    {"remove", AppVerb::Remove},
    {"model", AppVerb::Model},
    {"backup", AppVerb::Backup},
    {"rollback", AppVerb::Rollback},
    {"rollback-forget", AppVerb::LetGo},
}};

// The argument is taken as it is, even when empty: "open:" gives AppAction with the id "". It is
// moved only in the branch that returns, so the later comparisons lose nothing.
std::optional<Command> parse_verb(std::string_view verb, std::string argument) {
  for (const auto& [word, app_verb] : kAppVerbs) {
    if (verb == word) return command::AppAction{app_verb, std::move(argument)};
  }
  if (verb == "lesson") return command::OpenLesson{std::move(argument)};
  if (verb == "first") return command::OpenFirstSteps{std::move(argument)};
  if (verb == "preview") return command::PreviewRecipe{std::move(argument)};
  if (verb == "add") return command::AddRecipe{std::move(argument)};
  if (verb == "add-bundle") return command::AddBundle{std::move(argument)};
  if (verb == "forget") return command::ForgetApp{std::move(argument)};
  if (verb == "passwords") return command::ShowPasswords{std::move(argument)};
  if (verb == "shelf-add") return command::AddShelf{std::move(argument)};
  if (verb == "shelf-forget") return command::ForgetShelf{std::move(argument)};
  if (verb == "shelf-install") return command::TakeFromShelf{std::move(argument), true};
  if (verb == "shelf-take") return command::TakeFromShelf{std::move(argument), false};
  return std::nullopt;
}

}  // namespace

std::string_view verb_word(AppVerb verb) {
  for (const auto& [word, app_verb] : kAppVerbs) {
    if (app_verb == verb) return word;
  }
  // Every AppVerb has a row in the table, so only a value cast from outside the enum gets here.
  return "open";
}

std::optional<Command> parse_command(std::string_view text) {
  for (const Word& word : fixed_words()) {
    if (text == word.text) return word.command;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return parse_verb(text.substr(0, colon), std::string(text.substr(colon + 1)));
}

std::string command_text(const Command& command) {
  for (const Word& word : fixed_words()) {
    // Comparing the alternative alone is enough, because the commands in this table carry no data.
    if (word.command.index() == command.index()) return std::string(word.text);
  }
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        // The lambda is compiled for each alternative, and if constexpr drops the lines whose
        // fields that type lacks. A new alternative without a line here still compiles and is
        // written as "".
        if constexpr (std::is_same_v<T, command::AppAction>) return std::string(verb_word(c.verb)) + ":" + c.id;
        if constexpr (std::is_same_v<T, command::OpenLesson>) return "lesson:" + c.id;
        if constexpr (std::is_same_v<T, command::OpenFirstSteps>) return "first:" + c.id;
        if constexpr (std::is_same_v<T, command::PreviewRecipe>) return "preview:" + c.text;
        if constexpr (std::is_same_v<T, command::AddRecipe>) return "add:" + c.text;
        if constexpr (std::is_same_v<T, command::AddBundle>) return "add-bundle:" + c.file;
        if constexpr (std::is_same_v<T, command::ForgetApp>) return "forget:" + c.id;
        if constexpr (std::is_same_v<T, command::ShowPasswords>) return "passwords:" + c.id;
        if constexpr (std::is_same_v<T, command::AddShelf>) return "shelf-add:" + c.address;
        if constexpr (std::is_same_v<T, command::ForgetShelf>) return "shelf-forget:" + c.address;
        if constexpr (std::is_same_v<T, command::TakeFromShelf>) {
          return (c.start ? "shelf-install:" : "shelf-take:") + c.address;
        }
        return "";  // the fixed words are answered above
      },
      command);
}

}  // namespace velmo::desktop
