/*
 * Checks that one holder at a time gets the lock and that a link, a FIFO or a folder is refused.
 * One process can play both holders because a flock belongs to the open file, not to the process.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace velmo {
namespace {

TEST(FileLock, ASecondHolderIsTurnedAwayUntilTheFirstLetsGo) {
  testing::TempFolder folder;
  const std::filesystem::path path = folder.path() / "lock";
  LockAttempt first = try_lock_file(path);
  ASSERT_EQ(first.status, LockAttempt::Status::Taken) << first.error;
  EXPECT_EQ(try_lock_file(path).status, LockAttempt::Status::Busy);
  FileLock moved = std::move(first.lock);  // the lock goes with the object
  EXPECT_EQ(try_lock_file(path).status, LockAttempt::Status::Busy);
  moved.release();
  EXPECT_EQ(try_lock_file(path).status, LockAttempt::Status::Taken);
}

TEST(FileLock, WhatStandsInPlaceOfTheFileIsNeverUsed) {
  testing::TempFolder folder;
  const std::filesystem::path target = folder.write("target", "keep");
  std::filesystem::create_symlink(target, folder.path() / "link");
  ::mkfifo((folder.path() / "fifo").c_str(), 0600);  // would hold a blocking open forever
  std::filesystem::create_directory(folder.path() / "folder");
  for (const char* name : {"link", "fifo", "folder"}) {
    const LockAttempt attempt = try_lock_file(folder.path() / name);
    // Each fails at its own step: the link on O_NOFOLLOW, the folder because it cannot be opened
    // for writing, and the FIFO, which Linux does open, on the check for a regular file.
    EXPECT_EQ(attempt.status, LockAttempt::Status::Failed) << name;
    EXPECT_FALSE(attempt.error.empty()) << name;
  }
  EXPECT_EQ(testing::read_text(target), "keep");
}

}  // namespace
}  // namespace velmo
