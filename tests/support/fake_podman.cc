/*
 * Keeps the rules in memory, writes them to a file for a copied executable to read, and reads back
 * what that executable recorded. Each added rule or new fallback goes through rewrite, which
 * writes the whole file beside the old one and renames it into place, so a call running meanwhile
 * does not meet a half-written file.
 */
#include "support/fake_podman.h"

#include <fstream>

#include "platform/paths.h"
#include "platform/system.h"
#include "support/temp_folder.h"

namespace velmo::testing {

namespace {

// Encoding keeps spaces and line feeds out of the line-based rules: "a b" becomes "612062". Empty
// text becomes "-", so that its field does not vanish from the line. The unsigned type keeps bytes
// above 127 from giving a negative index.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text.empty() ? "-" : text;
}

std::string answer_lines(const FakePodman::Answer& answer) {
  std::string lines = "times " + std::to_string(answer.times) + "\n";
  for (const FakePodman::Answer::Step& step : answer.steps) {
    // A pause's time is a plain number, the other first fields are hex: pausing(200ms) gives
    // "pause 200 -".
    lines += step.kind + " " + (step.kind == "pause" ? step.first : hex(step.first)) + " " + hex(step.second) + "\n";
  }
  lines += "out " + hex(answer.out) + "\nerr " + hex(answer.err) + "\nexit " + std::to_string(answer.exit_code) + "\n";
  return lines;
}

}  // namespace

FakePodman::Answer FakePodman::Answer::saving(const std::string& variable, const std::filesystem::path& file) const {
  return with({"save", variable, text_from_path(file)});
}

FakePodman::FakePodman(std::filesystem::path folder, std::string program)
    : folder_(std::move(folder)), program_(std::move(program)) {
  fallback_.exit_code = 125;
  fallback_.fallback_text = true;
  std::filesystem::create_directories(folder_);
  // The program never changes, only its rules do: a folder that has it keeps it. Anything
  // else of that name is replaced by a rename, since a program that a call still runs
  // cannot be written over ("text file busy").
  std::error_code missing;
  // Equal size counts as the same program. When there is no file yet, the call returns the largest
  // value instead of throwing, which differs from the real size, so the copy is made.
  if (std::filesystem::file_size(script_path(), missing) != std::filesystem::file_size(VELMO_FAKE_PROGRAM)) {
    std::filesystem::path partial = script_path();
    partial += ".partial";
    std::filesystem::copy_file(VELMO_FAKE_PROGRAM, partial, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(partial, script_path());
  }
  rewrite();
}

std::filesystem::path FakePodman::script_path() const {
  return folder_ / path_from_text(program_ + std::string(kProgramSuffix));
}

FakePodman& FakePodman::on(const std::string& arguments, Answer answer) {
  rules_.push_back(Rule{arguments, false, std::move(answer)});
  rewrite();
  return *this;
}

FakePodman& FakePodman::on_prefix(const std::string& prefix, Answer answer) {
  rules_.push_back(Rule{prefix, true, std::move(answer)});
  rewrite();
  return *this;
}

FakePodman& FakePodman::otherwise(Answer answer) {
  // Replaces the built-in mark along with the answer, so rewrite now writes the fallback out as a
  // rule.
  fallback_ = std::move(answer);
  rewrite();
  return *this;
}

FakePodman& FakePodman::listing(const std::vector<std::string>& lines, int times) {
  Answer answer;
  for (const std::string& line : lines) answer.out += line + "\n";
  answer.times = times;
  return on(kListingArguments, std::move(answer));
}

// "a\nb\n" gives two lines, with no empty one at the end; a last line without its line feed is
// kept too.
std::vector<std::string> FakePodman::calls() const {
  std::vector<std::string> lines;
  std::string text = read_text(log_path());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string FakePodman::environments() const { return read_text(folder_ / (program_ + ".environment")); }

std::string FakePodman::env_files() const { return read_text(folder_ / (program_ + ".env-files")); }

// Rules keep the order they were added in, and the "any" rule goes last, since before the others
// it would answer every call.
void FakePodman::rewrite() const {
  std::string text;
  for (const Rule& rule : rules_) {
    text += "rule\n" + std::string(rule.prefix ? "prefix " : "exact ") + hex(rule.pattern) + "\n" + answer_lines(rule.answer);
  }
  // The built-in answer needs no rule: the program gives it when none matches.
  if (!fallback_.fallback_text) text += "rule\nany\n" + answer_lines(fallback_);
  const std::filesystem::path rules = folder_ / path_from_text(program_ + ".rules");
  std::filesystem::path partial = rules;
  partial += ".partial";
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(partial, rules);
}

}  // namespace velmo::testing
