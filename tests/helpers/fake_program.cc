// velmo-fake-program: the scripted stand-in for podman, docker, curl or any other program in
// the process tests (support/fake_podman.h writes its rules). A copy of it is put in a folder
// under the name of the program it plays; it reads "{name}.rules" beside itself, appends
// every call to "{name}.log" and keeps the counts of counted rules in "{name}.count.{rule}".
//
// The rules file holds one line per field, every text in hexadecimal (so TABs, line feeds
// and any bytes survive):
//   rule                       starts a rule; rules are tried in order
//   exact HEX | prefix HEX     the arguments joined with single spaces, equal or beginning so
//   any                        every call (the fallback, last)
//   times N                    answers N calls, then is passed over (0: every call)
//   save HEX-NAME HEX-FILE     writes the variable's value and a line feed to the file first
//   out HEX, err HEX           written to standard output / error
//   exit N                     the exit code
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "helpers/hex.h"
#include "platform/paths.h"
#include "platform/program_entry.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/win32/wide_text.h"
#endif

namespace {

using velmo::testing::from_hex;

struct Rule {
  enum class Match { Exact, Prefix, Any } match = Match::Any;
  std::string pattern;
  int times = 0;
  std::vector<std::pair<std::string, std::string>> saves;
  std::string out, err;
  int exit_code = 0;
};


std::filesystem::path this_program() {
#if defined(_WIN32)
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self);
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

std::vector<Rule> read_rules(const std::filesystem::path& file) {
  std::vector<Rule> rules;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "rule") {
      rules.emplace_back();
      continue;
    }
    if (rules.empty()) continue;
    Rule& rule = rules.back();
    std::string first, second;
    fields >> first >> second;
    if (key == "exact" || key == "prefix") {
      rule.match = key == "exact" ? Rule::Match::Exact : Rule::Match::Prefix;
      rule.pattern = from_hex(first);
    } else if (key == "times") {
      rule.times = std::stoi(first);
    } else if (key == "save") {
      rule.saves.emplace_back(from_hex(first), from_hex(second));
    } else if (key == "out") {
      rule.out = from_hex(first);
    } else if (key == "err") {
      rule.err = from_hex(first);
    } else if (key == "exit") {
      rule.exit_code = std::stoi(first);
    }
  }
  return rules;
}

bool matches(const Rule& rule, const std::string& arguments) {
  switch (rule.match) {
    case Rule::Match::Exact: return arguments == rule.pattern;
    case Rule::Match::Prefix: return arguments.compare(0, rule.pattern.size(), rule.pattern) == 0;
    case Rule::Match::Any: return true;
  }
  return false;
}

// Whether a counted rule still answers; counts this call when it does.
bool take_turn(const std::filesystem::path& counter, int times) {
  if (times <= 0) return true;
  int count = 0;
  std::ifstream(counter) >> count;
  if (count >= times) return false;
  std::ofstream(counter, std::ios::trunc) << count + 1;
  return true;
}

int answer(const Rule& rule) {
  for (const auto& [name, file] : rule.saves) {
    std::ofstream saved(velmo::path_from_text(file), std::ios::binary | std::ios::trunc);
    saved << velmo::environment_variable(name).value_or("") << "\n";
  }
  std::fwrite(rule.out.data(), 1, rule.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(rule.err.data(), 1, rule.err.size(), stderr);
  std::fflush(stderr);
  return rule.exit_code;
}

int run(const std::vector<std::string>& words) {
  const std::filesystem::path self = this_program();
  const std::filesystem::path folder = self.parent_path();
  const std::string name = velmo::text_from_path(self.stem());
  std::string arguments;
  for (std::size_t i = 0; i < words.size(); ++i) arguments += (i == 0 ? "" : " ") + words[i];
  {
    std::ofstream log(folder / velmo::path_from_text(name + ".log"), std::ios::binary | std::ios::app);
    log << arguments << "\n";
  }
  const std::vector<Rule> rules = read_rules(folder / velmo::path_from_text(name + ".rules"));
  for (std::size_t index = 0; index < rules.size(); ++index) {
    if (!matches(rules[index], arguments)) continue;
    if (!take_turn(folder / velmo::path_from_text(name + ".count." + std::to_string(index)), rules[index].times)) continue;
    return answer(rules[index]);
  }
  const std::string unexpected = "fake " + name + ": unexpected call: " + arguments + "\n";
  std::fwrite(unexpected.data(), 1, unexpected.size(), stderr);
  return 125;
}

}  // namespace

VELMO_PROGRAM_ENTRY(run)
