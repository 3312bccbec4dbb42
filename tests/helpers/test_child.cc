// velmo-test-child: the child process of the process tests, the same on every system, in
// place of sh, sleep and kill. Its words are steps, done in order:
//
//   out TEXT, err TEXT          write TEXT to standard output / error
//   out-hex HEX, err-hex HEX    write the bytes HEX names (invalid UTF-8 included)
//   out-bytes N C, err-bytes N C  write N bytes C
//   close-output                close standard output and error
//   sleep MS                    wait MS milliseconds
//   exit N                      end with exit code N (the default end is 0)
//   pid FILE                    write this process's id to FILE
//   grandchild FILE             start a copy of this program that sleeps for ten minutes on
//                               the same standard streams; write its id to FILE
//   read FILE                   copy standard input to FILE
//   environment FILE            write the environment to FILE, one NAME=VALUE a line
//   handle N FILE               write "open" or "closed" to FILE: whether the handle (on
//                               POSIX the descriptor) N of the test reached this process
//   words FILE WORD...          write each later word to FILE, each ended by a zero byte
//
// Files are written whole under another name and renamed, so a reader sees all or nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/hex.h"
#include "platform/paths.h"
#include "platform/program_entry.h"

#if defined(_WIN32)
#include <windows.h>
#include <io.h>

#include "platform/win32/child_process.h"
#include "platform/win32/wide_text.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using velmo::testing::from_hex;

void put(FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}


void write_file(const std::string& name, const std::string& text) {
  const std::filesystem::path path = velmo::path_from_text(name);
  std::filesystem::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code ignored;
  std::filesystem::rename(partial, path, ignored);
}

#if defined(_WIN32)
unsigned long this_process() { return GetCurrentProcessId(); }

unsigned long start_grandchild() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring line = velmo::win32::command_line(velmo::win32::utf8(self), {"sleep", "600000"});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) return 0;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return started.dwProcessId;
}

void close_output() {
  std::fclose(stdout);
  std::fclose(stderr);
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
}

std::string environment_lines() {
  std::string lines;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
    lines += velmo::win32::utf8(entry) + "\n";
  }
  FreeEnvironmentStringsW(strings);
  return lines;
}

bool handle_is_open(const std::string& value) {
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(std::stoull(value)), &flags) != 0;
}
#else
unsigned long this_process() { return static_cast<unsigned long>(getpid()); }

unsigned long start_grandchild() {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string sleep = "sleep", duration = "600000";
  char* argv[] = {self.data(), sleep.data(), duration.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  return static_cast<unsigned long>(pid);
}

void close_output() {
  std::fclose(stdout);
  std::fclose(stderr);
}

std::string environment_lines() {
  std::string lines;
  for (char** entry = environ; *entry != nullptr; ++entry) lines += std::string(*entry) + "\n";
  return lines;
}

bool handle_is_open(const std::string& value) { return fcntl(std::stoi(value), F_GETFD) != -1; }
#endif

std::string read_all_input() {
  std::string bytes;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, got);
  return bytes;
}

int run(const std::vector<std::string>& words) {
  std::size_t at = 0;
  auto next = [&]() -> std::string {
    if (at >= words.size()) {
      put(stderr, "velmo-test-child: a step lacks its word\n");
      std::exit(120);
    }
    return words[at++];
  };
  while (at < words.size()) {
    const std::string step = next();
    if (step == "out") put(stdout, next());
    else if (step == "err") put(stderr, next());
    else if (step == "out-hex") put(stdout, from_hex(next()));
    else if (step == "err-hex") put(stderr, from_hex(next()));
    else if (step == "out-bytes" || step == "err-bytes") {
      const std::size_t count = std::stoull(next());
      const std::string chunk(65536, next().at(0));
      for (std::size_t done = 0; done < count; done += chunk.size()) {
        put(step == "out-bytes" ? stdout : stderr, chunk.substr(0, std::min(chunk.size(), count - done)));
      }
    } else if (step == "close-output") close_output();
    else if (step == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(next())));
    else if (step == "exit") return std::stoi(next());
    else if (step == "pid") write_file(next(), std::to_string(this_process()));
    else if (step == "grandchild") write_file(next(), std::to_string(start_grandchild()));
    else if (step == "read") write_file(next(), read_all_input());
    else if (step == "environment") write_file(next(), environment_lines());
    else if (step == "handle") {
      const std::string value = next();
      write_file(next(), handle_is_open(value) ? "open" : "closed");
    } else if (step == "words") {
      const std::string file = next();
      std::string text;
      while (at < words.size()) text += words[at++] + std::string(1, '\0');
      write_file(file, text);
    } else {
      put(stderr, "velmo-test-child: unknown step " + step + "\n");
      return 121;
    }
  }
  return 0;
}

}  // namespace

VELMO_PROGRAM_ENTRY(run)
