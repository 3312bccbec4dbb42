// Private files and the replacement of files on Windows, and the named-pipe endpoint's
// time limits.
#include "platform/files.h"

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
