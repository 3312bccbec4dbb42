#include "support/fake_podman.h"

#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {

namespace {

// One shell word that stands for the text exactly.
std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string answer_lines(const FakePodman::Answer& answer) {
  std::string lines;
  if (!answer.shell.empty()) lines += "  " + answer.shell + "\n";
  if (!answer.out.empty()) lines += "  printf '%s' " + shell_word(answer.out) + "\n";
  if (!answer.err.empty()) lines += "  printf '%s' " + shell_word(answer.err) + " >&2\n";
  lines += "  exit " + std::to_string(answer.exit_code) + "\n";
  return lines;
}

}  // namespace

FakePodman::FakePodman(std::filesystem::path folder, std::string program)
    : folder_(std::move(folder)), program_(std::move(program)) {
  fallback_.exit_code = 125;
  fallback_.shell = "printf 'fake %s: unexpected call: %s\\n' " + shell_word(program_) + " \"$args\" >&2";
  rewrite();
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

void FakePodman::rewrite() const {
  const std::string dir = shell_word(folder_.string());
  std::string body = "dir=" + dir + "\nargs=\"$*\"\nprintf '%s\\n' \"$args\" >> \"$dir\"/" +
                     shell_word(program_ + ".log") + "\n";
  // The call's own environment, and a copy of every env file it is given, while it runs.
  body += "{ printf '== %s\\n' \"$args\"; export -p; } >> \"$dir\"/" + shell_word(program_ + ".environment") + "\n";
  body += "prev=\nfor word in \"$@\"; do\n"
          "  if [ \"$prev\" = --env-file ] && [ -r \"$word\" ]; then\n"
          "    { printf '== %s\\n' \"$word\"; while IFS= read -r line || [ -n \"$line\" ]; do printf '%s\\n' \"$line\"; "
          "done < \"$word\"; } >> \"$dir\"/" + shell_word(program_ + ".env-files") + "\n"
          "  fi\n  prev=$word\ndone\n";
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule& rule = rules_[i];
    body += "case \"$args\" in " + shell_word(rule.pattern) + (rule.prefix ? "*" : "") + ")\n";
    if (rule.answer.times > 0) {
      const std::string counter = "\"$dir\"/" + shell_word(program_ + ".count." + std::to_string(i));
      body += "  n=0; [ -f " + counter + " ] && read n < " + counter + "\n";
      body += "  if [ \"$n\" -lt " + std::to_string(rule.answer.times) + " ]; then\n";
      body += "  echo $((n + 1)) > " + counter + "\n";
      body += answer_lines(rule.answer);
      body += "  fi\n";
    } else {
      body += answer_lines(rule.answer);
    }
    body += "  ;;\nesac\n";
  }
  body += answer_lines(fallback_);
  write_script(script_path(), body);
}

}  // namespace velmo::testing
