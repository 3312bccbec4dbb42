// velmo-fake-program: the scripted stand-in for podman, docker, curl or any other program in
// the process tests (support/fake_podman.h writes its rules). A copy of it is put in a folder
// under the name of the program it plays; it reads "{name}.rules" beside itself, appends
// every call to "{name}.log" and keeps the counts of counted rules in "{name}.count.{rule}".
// Each call also appends its environment to "{name}.environment" (a line "== {arguments}",
// then one "NAME=value" line each) and, while it runs, a copy of the file named after each
// "--env-file" to "{name}.env-files" (a line "== {path}", then the file's lines).
//
// The rules file holds one line per field, every text in hexadecimal (so TABs, line feeds
// and any bytes survive):
//   rule                       starts a rule; rules are tried in order
//   exact HEX | prefix HEX     the arguments joined with single spaces, equal or beginning so
//   any                        every call (the fallback, last)
//   times N                    answers N calls, then is passed over (0: every call)
//   save HEX-NAME HEX-FILE     appends the variable's value and a line feed to the file: from
//                              the environment, else from the call's env files (empty if none)
//   wait HEX-FILE              waits until the file exists (at most 10 s)
//   pause MILLISECONDS         waits so long
//   write HEX-FILE HEX-TEXT    writes the text to the file (replacing it; on POSIX readable by
//                              everyone, as a runtime's export leaves it)
//   print HEX-FILE             writes the file's content, when it exists, to standard output
//   fetch                      answers as curl would, from a loopback server, and ends the
//                              call with curl's exit code (helpers/loopback_curl.h)
// Each step runs in its order, before the output. In the texts of wait, write and print
// "{argN}" stands for the N-th argument and "{after:PREFIX}" for the rest of the first
// argument that begins with PREFIX.
//   out HEX, err HEX           written to standard output / error
//   exit N                     the exit code
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "helpers/hex.h"
#include "helpers/loopback_curl.h"
#include "platform/paths.h"
#include "platform/program_entry.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/win32/wide_text.h"
#else
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using velmo::testing::from_hex;

struct Step {
  std::string kind;  // save, wait, pause, write, print
  std::string first, second;
};

struct Rule {
  enum class Match { Exact, Prefix, Any } match = Match::Any;
  std::string pattern;
  int times = 0;
  std::vector<Step> steps;
  std::string out, err;
  int exit_code = 0;
};

// What a call is given: its arguments, and the files after "--env-file".
struct Call {
  std::vector<std::string> words;
  std::vector<std::string> env_files;
};

std::string read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void append(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text;
}

std::vector<std::string> environment_lines() {
  std::vector<std::string> lines;
#if defined(_WIN32)
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; block && *entry; entry += std::wcslen(entry) + 1) {
    lines.push_back(velmo::win32::utf8(entry));
  }
  if (block) FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; *entry; ++entry) lines.emplace_back(*entry);
#endif
  return lines;
}

// The value of NAME in an env file's lines ("NAME=value"), if it has one.
std::optional<std::string> env_file_value(const std::string& file, const std::string& name) {
  std::istringstream lines(read_whole(velmo::path_from_text(file)));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::string variable(const Call& call, const std::string& name) {
  if (const auto value = velmo::environment_variable(name)) return *value;
  for (const std::string& file : call.env_files) {
    if (const auto value = env_file_value(file, name)) return *value;
  }
  return {};
}

// A step's text with "{argN}" and "{after:PREFIX}" filled in from the call's arguments.
std::string expand(std::string text, const Call& call) {
  std::size_t at = 0;
  while ((at = text.find('{', at)) != std::string::npos) {
    const std::size_t end = text.find('}', at);
    if (end == std::string::npos) break;
    const std::string field = text.substr(at + 1, end - at - 1);
    std::optional<std::string> value;
    if (field.starts_with("after:")) {
      const std::string prefix = field.substr(6);
      for (const std::string& word : call.words) {
        if (word.starts_with(prefix)) {
          value = word.substr(prefix.size());
          break;
        }
      }
    } else if (field.starts_with("arg") && field.size() > 3 &&
               field.find_first_not_of("0123456789", 3) == std::string::npos) {
      const std::size_t index = std::stoul(field.substr(3));
      if (index >= 1 && index <= call.words.size()) value = call.words[index - 1];
    }
    if (!value) {
      at = end + 1;
      continue;
    }
    text.replace(at, end - at + 1, *value);
    at += value->size();
  }
  return text;
}

void write_readable(const std::filesystem::path& file, const std::string& text) {
#if !defined(_WIN32)
  const mode_t saved = ::umask(022);
#endif
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
#if !defined(_WIN32)
  ::umask(saved);
#endif
}

void run_step(const Step& step, const Call& call) {
  using namespace std::chrono_literals;
  if (step.kind == "save") {
    append(velmo::path_from_text(step.second), variable(call, step.first) + "\n");
  } else if (step.kind == "wait") {
    const std::filesystem::path file = velmo::path_from_text(expand(step.first, call));
    std::error_code ignored;
    for (int looks = 0; looks < 1000 && !std::filesystem::exists(file, ignored); ++looks) {
      std::this_thread::sleep_for(10ms);
    }
  } else if (step.kind == "pause") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(step.first)));
  } else if (step.kind == "write") {
    write_readable(velmo::path_from_text(expand(step.first, call)), expand(step.second, call));
  } else if (step.kind == "print") {
    const std::string text = read_whole(velmo::path_from_text(expand(step.first, call)));
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}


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
    } else if (key == "save" || key == "wait" || key == "write" || key == "print" || key == "fetch") {
      rule.steps.push_back(Step{key, from_hex(first), from_hex(second)});
    } else if (key == "pause") {
      rule.steps.push_back(Step{key, first, {}});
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

int answer(const Rule& rule, const Call& call) {
  for (const Step& step : rule.steps) {
    if (step.kind == "fetch") return velmo::testing::loopback_curl(call.words);
    run_step(step, call);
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
  append(folder / velmo::path_from_text(name + ".log"), arguments + "\n");
  Call call{words, {}};
  std::string environment = "== " + arguments + "\n";
  for (const std::string& line : environment_lines()) environment += line + "\n";
  append(folder / velmo::path_from_text(name + ".environment"), environment);
  // The caller may remove an env file as soon as the call has ended, so it is copied now.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != "--env-file") continue;
    call.env_files.push_back(words[i + 1]);
    std::ifstream in(velmo::path_from_text(words[i + 1]), std::ios::binary);
    if (!in) continue;
    std::string copy = "== " + words[i + 1] + "\n";
    std::string line;
    while (std::getline(in, line)) copy += line + "\n";
    append(folder / velmo::path_from_text(name + ".env-files"), copy);
  }
  const std::vector<Rule> rules = read_rules(folder / velmo::path_from_text(name + ".rules"));
  for (std::size_t index = 0; index < rules.size(); ++index) {
    if (!matches(rules[index], arguments)) continue;
    if (!take_turn(folder / velmo::path_from_text(name + ".count." + std::to_string(index)), rules[index].times)) continue;
    return answer(rules[index], call);
  }
  const std::string unexpected = "fake " + name + ": unexpected call: " + arguments + "\n";
  std::fwrite(unexpected.data(), 1, unexpected.size(), stderr);
  return 125;
}

}  // namespace

VELMO_PROGRAM_ENTRY(run)
