// A scripted stand-in for a command-line program (podman by default; docker, curl or any
// other name works the same) for process-level tests, on every system: a copy of the
// velmo-fake-program executable (tests/helpers) under the program's name ("podman.exe" on
// Windows), which reads its rules from "{program}.rules" beside it. It needs nothing else,
// so PATH may hold nothing but its folder.
//
// Every call is appended to the log "{program}.log" beside it: one line per call, the
// arguments joined with single spaces (TABs inside an argument stay TABs). Each call also
// records its own environment (after a line "== {arguments}", one "NAME=value" line each)
// and, while it runs, a copy of the file named after each "--env-file" (after a line
// "== {path}"), since the caller may remove that file once the call has ended. Rules are
// tried in the order they were added; the first whose pattern matches the arguments, joined
// the same way, answers: it takes its steps (saving variables, waiting for a file, pausing,
// writing or printing a file, or answering as curl from a loopback server), prints its
// standard output and standard error exactly and ends with its exit code. A rule with a
// count answers that many calls and is passed over afterwards (counters live in files beside
// it), so a test can script "stopped, then running". A call that no rule answers gets the
// fallback: by default "fake {program}: unexpected call: {arguments}" on standard error,
// exit 125. The rules are rewritten after every change; counters and the log survive
// rewrites.
//
// In the paths and texts of waiting_for, writing and printing, "{argN}" stands for the
// call's N-th argument and "{after:PREFIX}" for the rest of its first argument that begins
// with PREFIX.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmo::testing {

// The arguments of the runtime's container listing, joined with single spaces.
inline const std::string kListingArguments = "ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}";

class FakePodman {
 public:
  struct Answer {
    std::string out;
    int exit_code = 0;
    std::string err;
    int times = 0;  // 0: every matching call; otherwise this many calls
    struct Step {
      std::string kind;  // save, wait, pause, write, print, fetch
      std::string first, second;
    };
    std::vector<Step> steps;  // taken in order before the output
    bool fallback_text = false;  // the built-in "unexpected call" answer

    static Answer output(std::string out) {
      Answer answer;
      answer.out = std::move(out);
      return answer;
    }
    static Answer failure(int exit_code, std::string err = {}) {
      Answer answer;
      answer.exit_code = exit_code;
      answer.err = std::move(err);
      return answer;
    }
    Answer counted(int count) const {
      Answer answer = *this;
      answer.times = count;
      return answer;
    }
    // Appends the variable's value and a line feed to the file: from the call's environment,
    // else from its env files (empty when neither has it).
    Answer saving(const std::string& variable, const std::filesystem::path& file) const;
    // Waits until the file exists, at most 10 seconds.
    Answer waiting_for(const std::string& file) const { return with({"wait", file, {}}); }
    Answer pausing(std::chrono::milliseconds time) const { return with({"pause", std::to_string(time.count()), {}}); }
    // Writes the text to the file, replacing it; on POSIX readable by everyone.
    Answer writing(const std::string& file, const std::string& text) const { return with({"write", file, text}); }
    // Writes the file's content, when it exists, to standard output.
    Answer printing(const std::string& file) const { return with({"print", file, {}}); }
    // Answers as curl does, from a loopback HTTP server (tests/helpers/loopback_curl.h).
    static Answer fetching() { return Answer{}.with({"fetch", {}, {}}); }
    Answer with(Step step) const {
      Answer answer = *this;
      answer.steps.push_back(std::move(step));
      return answer;
    }
  };

  // Puts the program "{folder}/{program}" in place at once (with only the fallback).
  explicit FakePodman(std::filesystem::path folder, std::string program = "podman");

  // Calls whose arguments are exactly this text.
  FakePodman& on(const std::string& arguments, Answer answer);
  // Calls whose arguments begin with this text.
  FakePodman& on_prefix(const std::string& prefix, Answer answer);
  // What a call that no rule answers gets.
  FakePodman& otherwise(Answer answer);

  // The listing answer for the given lines ("name\tstate\tlabels"), each ended with "\n".
  FakePodman& listing(const std::vector<std::string>& lines, int times = 0);

  // Every call so far, in order, as logged.
  std::vector<std::string> calls() const;
  // The recorded environments of every call so far, and the copies of their env files.
  std::string environments() const;
  std::string env_files() const;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path script_path() const;
  std::filesystem::path log_path() const { return folder_ / (program_ + ".log"); }

 private:
  struct Rule {
    std::string pattern;
    bool prefix = false;
    Answer answer;
  };
  void rewrite() const;

  std::filesystem::path folder_;
  std::string program_;
  std::vector<Rule> rules_;
  Answer fallback_;
};

}  // namespace velmo::testing
