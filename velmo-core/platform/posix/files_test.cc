#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_folder.h"

namespace velmo {
namespace {

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(PrivateFiles, ALooserFileLeftBehindIsMadePrivateWhenReused) {
  testing::TempFolder folder;
  const auto stale = folder.write("apps/x/.env.next", "old");
  ::chmod(stale.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(folder.path() / "apps/x/.env", stale, "SECRET=1\n"));
  EXPECT_EQ(mode_of(folder.path() / "apps/x/.env"), 0600u);
  EXPECT_EQ(testing::read_text(folder.path() / "apps/x/.env"), "SECRET=1\n");
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST(PrivateFiles, FoldersAreMadeWithParentsAndOwnerOnly) {
  testing::TempFolder folder;
  ASSERT_TRUE(create_private_folders(folder.path() / "a/b/c"));
  EXPECT_EQ(mode_of(folder.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(folder.path() / "a/b/c"), 0700u);
  const auto file = folder.write("f", "x");
  EXPECT_FALSE(create_private_folders(file / "sub"));
}

}  // namespace
}  // namespace velmo
