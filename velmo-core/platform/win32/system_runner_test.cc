// What the Windows runner adds to what every system's runner does: the command line and its
// parsing, the environment block, the search for a program, the streams of attached runs and
// the handles a child gets.
#include "platform/system_runner.h"

#include <windows.h>
#include <shellapi.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/win32/child_process.h"
#include "platform/win32/wide_text.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// The words the system's own parser finds in a command line, the program's first.
std::vector<std::string> parsed(const std::wstring& line) {
  int count = 0;
  // Arguments are counted from the program's name, so count is one more than the arguments passed
  // to the command line.
  wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(win32::utf8(words[i]));
  // The array and the words it points to are one allocation, so this one call frees both. Each
  // word has been copied into texts by then.
  LocalFree(words);
  return texts;
}

// Each argument is checked twice: against the exact quoted form, and by a round trip through the
// system's parser. The word "next" comes after it because a quote left open or closed too early
// would swallow or split what follows.
TEST(CommandLine, EveryArgumentComesBackFromTheSystemsParser) {
  // Backslashes matter only in front of a quote. `trailing\` has no space, gets no quotes and
  // keeps its one backslash; `end in quotes\` gets quotes, so its last backslash is doubled or it
  // would escape the closing one. In `two\\"then` the two backslashes become four, and a fifth
  // escapes the quote.
  struct Case {
    std::string argument;
    std::wstring quoted;
  } cases[] = {
      {"plain", L"plain"},
      {"", L"\"\""},
      {"two words", L"\"two words\""},
      {"tab\there", L"\"tab\there\""},
      {"line\nfeed", L"\"line\nfeed\""},
      {"quote\"inside", L"\"quote\\\"inside\""},
      {"back\\slash", L"back\\slash"},  // backslashes alone are plain
      {"trailing\\", L"trailing\\"},
      {"trailing space\\ ", L"\"trailing space\\ \""},
      {"end in quotes\\", L"\"end in quotes\\\\\""},
      {"two\\\\\"then", L"\"two\\\\\\\\\\\"then\""},
      {"\\\\server\\share\\", L"\\\\server\\share\\"},
      {"caf\xc3\xa9", L"caf\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(win32::quote_argument(win32::wide(c.argument)), c.quoted);
    // The program's path has a space in it, so this line also shows that the first word is quoted.
    const std::wstring line = win32::command_line("C:\\Program Files\\RedHat\\Podman\\podman.exe", {c.argument, "next"});
    EXPECT_EQ(parsed(line), (std::vector<std::string>{"C:\\Program Files\\RedHat\\Podman\\podman.exe", c.argument, "next"}));
  }
}

// Sets a variable of this process for one test.
class ScopedVariable {
 public:
  // A value of nullopt removes the variable for the test instead of setting it to an empty text.
  ScopedVariable(const std::string& name, const std::optional<std::string>& value) : name_(win32::wide(name)) {
    // Windows limits a variable to 32767 characters with its closing null, so the value fits and
    // the call returns the count copied, without the null, and not a size to ask again with.
    std::wstring old(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(name_.c_str(), old.data(), static_cast<DWORD>(old.size()));
    if (length > 0) old_ = old.substr(0, length);
    SetEnvironmentVariableW(name_.c_str(), value ? win32::wide(*value).c_str() : nullptr);
  }
  // Without an old value the null pointer deletes the variable again. Nested scopes undo
  // themselves in reverse order, which brings back the outermost value last.
  ~ScopedVariable() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// Windows compares variable names without regard to case, so an added name has to push out the
// inherited one even when its letters differ.
TEST(EnvironmentBlock, AddedNamesReplaceTheirsWhateverTheCase) {
  const ScopedVariable existing("VELMO_BLOCK_TEST", "old");
  const std::wstring block = win32::environment_block({{"velmo_block_test", "new"}, {"VELMO_BLOCK_ADDED", "a=b"}});
  ASSERT_GE(block.size(), 2u);
  // The block ends with the null of its last entry and one more that closes the block. The length
  // is given because a wide literal would otherwise stop at its first null.
  EXPECT_EQ(block.substr(block.size() - 2), std::wstring(L"\0\0", 2));
  std::vector<std::string> mine;
  for (const std::string& entry : split(win32::utf8(block), '\0')) {
    // Comparing in small letters catches both spellings: had the inherited VELMO_BLOCK_TEST=old
    // survived, it would appear in mine and fail the test.
    if (to_lower(entry).starts_with("velmo_block_")) mine.push_back(entry);
  }
  EXPECT_EQ(mine, (std::vector<std::string>{"velmo_block_test=new", "VELMO_BLOCK_ADDED=a=b"}));
}

TEST(FindProgram, PathThenPodmansFolderThenTheNameItself) {
  TempFolder temp;
  temp.write("on-path/velmo-probe.exe", "");
  temp.write("program files/RedHat/Podman/velmo-probe.exe", "");
  temp.write("program files/RedHat/Podman/velmo-installed.exe", "");
  // Podman's folder is looked up below ProgramFiles, so pointing that at the temporary folder
  // keeps a real installation out of the test.
  const ScopedVariable program_files("ProgramFiles", win32::text_of(temp.path() / "program files"));
  {
    // This test writes nothing to the first folder, so the search has to go on to the second.
    const ScopedVariable path("PATH", win32::text_of(temp.path() / "empty") + ";" + win32::text_of(temp.path() / "on-path"));
    EXPECT_EQ(find_program("velmo-probe"), "velmo-probe") << "the system's search finds the same file";
    EXPECT_EQ(find_program("velmo-installed"),
              win32::text_of(temp.path() / "program files" / "RedHat" / "Podman" / "velmo-installed.exe"));
    EXPECT_EQ(find_program("velmo-nowhere"), "velmo-nowhere");
    // A name that already has a folder comes back as it is, although the bare velmo-installed
    // would be found in Podman's folder.
    EXPECT_EQ(find_program("C:\\tools\\velmo-installed"), "C:\\tools\\velmo-installed");
  }
  // The inner scope has put the old PATH back by now. With no PATH at all, the same velmo-probe
  // that was left to the system's search above resolves to Podman's copy.
  const ScopedVariable no_path("PATH", std::nullopt);
  EXPECT_EQ(find_program("velmo-probe"),
            win32::text_of(temp.path() / "program files" / "RedHat" / "Podman" / "velmo-probe.exe"));
}

// Points this process's standard handles at files while run() runs, so that what a child
// reads and writes through them can be seen.
struct SeenStreams {
  std::string out, err, child_read;
};

SeenStreams with_streams_on_files(const TempFolder& temp, const std::function<void()>& run) {
  const std::filesystem::path in = temp.write("streams/in", "typed\n");
  const std::filesystem::path out = temp.path() / "streams/out", err = temp.path() / "streams/err";
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved[3], files[3];
  // The null security attributes make these handles not inheritable, so a child gets at the files
  // only through what the runner hands on. CREATE_ALWAYS empties the two output files, so no text
  // of an earlier case remains.
  files[0] = CreateFileW(in.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  files[1] = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  files[2] = CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  for (int i = 0; i < 3; ++i) {
    saved[i] = GetStdHandle(ids[i]);
    SetStdHandle(ids[i], files[i]);
  }
  run();
  // The saved handles go back before the files are closed, so the process never has a closed
  // handle as a standard stream.
  for (int i = 0; i < 3; ++i) {
    SetStdHandle(ids[i], saved[i]);
    CloseHandle(files[i]);
  }
  // The child writes child-read itself, at the path in its arguments; the other two files are
  // filled through the redirected handles.
  return SeenStreams{read_text(out), read_text(err), read_text(temp.path() / "streams/child-read")};
}

// Only Interactive passes the input on, ErrorsOnly drops the output but keeps the errors, and a
// hidden console leaves the child none of the three, even in Interactive mode.
TEST(AttachedStreams, EachModeGivesTheChildItsStreams) {
  TempFolder temp;
  struct Case {
    bool hide_console;
    OutputMode mode;
    std::string out, err, child_read;
  } cases[] = {
      {false, OutputMode::Shown, "out", "err", ""},
      {false, OutputMode::ErrorsOnly, "", "err", ""},
      {false, OutputMode::Interactive, "out", "err", "typed\n"},
      {false, OutputMode::Silent, "", "", ""},
      {true, OutputMode::Shown, "", "", ""},
      {true, OutputMode::Interactive, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "hide_console " << c.hide_console << ", mode " << static_cast<int>(c.mode));
    SystemRunner runner(c.hide_console);
    std::optional<RunResult<std::optional<std::int32_t>>> result;
    // The function passed in returns nothing, so the result leaves the lambda through the captured
    // optional.
    const SeenStreams seen = with_streams_on_files(temp, [&] {
      result = runner.run_attached(VELMO_TEST_CHILD,
                                   {"out", "out", "err", "err", "read", (temp.path() / "streams/child-read").string()}, {},
                                   c.mode);
    });
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value(), 0);
    EXPECT_EQ(seen.out, c.out);
    EXPECT_EQ(seen.err, c.err);
    EXPECT_EQ(seen.child_read, c.child_read);
  }
}

TEST(ChildHandles, OnlyItsThreeStreamsReachAChild) {
  TempFolder temp;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Inheritable, as a library might leave one: the handle list keeps it from the child.
  HANDLE open_file = CreateFileW((temp.path() / "open-file").c_str(), GENERIC_WRITE, 0, &inheritable, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(open_file, INVALID_HANDLE_VALUE);
  // An inherited handle has the same value in the child as in its parent, so the number is enough
  // for the child to try it.
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(open_file));
  SystemRunner runner(false);
  const auto captured = runner.run_captured(VELMO_TEST_CHILD, {"handle", value, (temp.path() / "captured").string()}, 20s);
  const auto attached = runner.run_attached(VELMO_TEST_CHILD, {"handle", value, (temp.path() / "attached").string()}, {},
                                            OutputMode::Shown);
  // The handle stays open until both runs are over; closed earlier, the children would report
  // "closed" even if they had inherited it.
  CloseHandle(open_file);
  ASSERT_TRUE(captured.ok() && attached.ok());
  EXPECT_EQ(read_text(temp.path() / "captured"), "closed");
  EXPECT_EQ(read_text(temp.path() / "attached"), "closed");
}

}  // namespace
}  // namespace velmo::testing
