// Private files, the replacement of files and the removal of stale temporaries on Windows,
// and the named-pipe endpoint's time limits.
#include "platform/files.h"

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/local_socket.h"
#include "platform/win32/wide_text.h"
#include "support/private_files.h"
#include "support/system_texts.h"
#include "support/temp_folder.h"
#include "support/wine.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// The DACL as Windows keeps it: protected, one entry. Wine drops the protection and adds
// SYSTEM, so there this can only be read back on a real Windows.
TEST(PrivateFilesOnWindows, TheDaclIsProtectedWithOneEntryForTheUser) {
  if (under_wine()) GTEST_SKIP() << "wine keeps no protected DACL of one entry";
  TempFolder folder;
  ASSERT_TRUE(create_private_folders(folder.path() / "a" / "b"));
  ASSERT_TRUE(write_private_file(folder.path() / "a" / "b" / "secret", "x"));
  for (const auto& path : {folder.path() / "a", folder.path() / "a" / "b", folder.path() / "a" / "b" / "secret"}) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1u) << path;
    LocalFree(descriptor);
    EXPECT_EQ(privacy_fault(path), "") << path;
  }
}

TEST(PrivateFilesOnWindows, ReplacingKeepsNoTemporaryAndPassesByWhatWaitsUnderItsStem) {
  TempFolder folder;
  const auto target = folder.write("apps/x/.env", "OLD=1\n");
  const auto stale = folder.write("apps/x/.env.next", "left behind");
  const std::string before = file_identity(target);
  ASSERT_TRUE(write_file_atomically(target, stale, "SECRET=1\n"));
  EXPECT_EQ(read_text(target), "SECRET=1\n");
  EXPECT_NE(file_identity(target), before) << "renamed over, not written in place";
  EXPECT_EQ(read_text(stale), "left behind") << "never written through";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "apps/x")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".env", ".env.next"})) << "no temporary stays";
  EXPECT_EQ(privacy_fault(target), "");

  // A temporary that cannot be made (its folder is not there) leaves the file as it was.
  const Outcome blocked = write_file_atomically(target, folder.path() / "apps/x/missing/.env", "NEW=1\n");
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.message().empty());
  EXPECT_EQ(read_text(target), "SECRET=1\n");
}

// A link of the kind Windows makes without privileges where it lets it; false where it makes
// none (a Windows without developer mode, or wine, whose call says yes and makes nothing).
bool link(const std::filesystem::path& target, const std::filesystem::path& at, bool folder) {
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(at.c_str(), target.c_str(), flags)) return false;
  const DWORD attributes = GetFileAttributesW(at.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(win32::text_of(entry.path().filename()));
  return names;
}

// What writes killed before their rename or clean-up leave, beside names that only look alike
// and links, which stay, their targets untouched.
TEST(StaleTemporariesOnWindows, OnlyTheExactNamesOfTheKindsGoAndNoLinkIsFollowed) {
  TempFolder temp;
  const std::filesystem::path folder = temp.path() / "app";
  const std::filesystem::path outside = temp.write("outside/keep.txt", "mine");
  temp.write("app/.env.next.Kq3xZ0", "half");
  temp.write("app/.run-a8Bc2D/env", "TOKEN=secret\n");
  temp.write("app/running.OLD123", "");
  std::filesystem::last_write_time(folder / "running.OLD123",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  std::set<std::string> stays = {
      ".env", ".env.next", ".env.next.abc12", ".env.next.abc1234", ".env.next.ab-c_1", "x.env.next.Kq3xZ0",
      ".run-", ".run-a8Bc2", "running", "running.new123",  // a young one's writer may still have it
      ".run-File12",                                       // a file where a folder is made
      ".env.next.Folder",                                  // a folder where a file is made
      ".run-Holds1",                                       // a folder with a folder in it
  };
  for (const char* name : {".env", ".env.next", ".env.next.abc12", ".env.next.abc1234", ".env.next.ab-c_1",
                           "x.env.next.Kq3xZ0", "running", "running.new123", ".run-File12"}) {
    temp.write("app/" + std::string(name), "keep");
  }
  for (const char* name : {".run-", ".run-a8Bc2", ".env.next.Folder", ".run-Holds1/inner"}) {
    std::filesystem::create_directories(folder / name);
  }
  // Links, to a file and to a folder, in the places of temporaries and in a scratch folder;
  // where none can be made, the names alone are looked at.
  std::filesystem::create_directories(folder / ".run-Holds2");
  const std::vector<std::string> linked = {".env.next.Link12", ".run-Link12", ".run-Holds2"};
  if (link(outside, folder / ".env.next.Link12", false) && link(outside.parent_path(), folder / ".run-Link12", true) &&
      link(outside, folder / ".run-Holds2/env", false)) {
    stays.insert(linked.begin(), linked.end());
  } else {
    for (const std::string& name : linked) std::filesystem::remove_all(folder / name);
  }

  const std::vector<TemporaryKind> kinds = {
      {".env.next.", false, {}}, {".run-", true, {}}, {"running.", false, std::chrono::hours(1)}};
  EXPECT_EQ(remove_stale_temporaries(folder, kinds), 3u);
  EXPECT_EQ(names_in(folder), stays);
  EXPECT_EQ(read_text(outside), "mine");
  EXPECT_EQ(names_in(folder / ".run-Holds1"), std::set<std::string>{"inner"});
  EXPECT_EQ(remove_stale_temporaries(temp.path() / "missing", kinds), 0u);
}

TEST(PipeEndpoint, AMissingPipeAndASilentServerGiveTheirFailures) {
  const Result<LocalSocket> missing = LocalSocket::connect("\\\\.\\pipe\\velmo-no-such-pipe", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), missing_file_text());

  // A server end that accepts and then says nothing.
  const std::wstring name = L"\\\\.\\pipe\\velmo-silent-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  Result<LocalSocket> connected = LocalSocket::connect(win32::utf8(name), {2000ms, 2000ms, 300ms});
  ASSERT_TRUE(connected.ok()) << connected.message();
  ASSERT_TRUE(connected->write_all("GET / HTTP/1.0\r\n\r\n"));
  char buffer[16];
  const auto started = std::chrono::steady_clock::now();
  const Result<std::size_t> read = connected->read_some(buffer, sizeof buffer);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.message(), "the read timed out");
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
  connected->close();
  CloseHandle(server);
}

}  // namespace
}  // namespace velmo::testing
