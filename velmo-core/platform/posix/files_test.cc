/*
 * Tries the POSIX file and folder helpers on real files, links, pipes and modes inside temporary
 * folders that the tests make and throw away. A test arranges the disk with std::filesystem or
 * plain system calls, calls a helper, and then looks at the disk again, so a helper is judged by
 * what it left behind as well as by what it returned. Tests share no state, but steps within one
 * test often build on files that earlier steps left, so their order matters.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

// Uses stat, not lstat, so a link gives the mode of its target. A path that cannot be looked at
// leaves info zeroed and gives 0, which matches no mode expected here.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Keeps the nine permission bits and drops the file type: a plain file's 0100600 becomes 0600.
  return info.st_mode & 0777;
}

// Lists direct entries only, hidden ones included. A set, because a directory is iterated in no
// fixed order; a missing folder throws.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The message that the check and the ensure call must both give, compared word for word: a change
// of wording there has to be made here too.
std::string refusal(const fs::path& folder) {
  return folder.string() +
         " is not a private folder of yours, so Velmo does not keep secrets in it. It must be a folder (not a link) "
         "that you own and that no one else may write to.";
}

// Looked at through the open folder, a file gives what file_stamp gives it by its path: a
// link followed, nothing for what is missing or in a folder that is not there.
TEST(FolderStamps, GiveWhatEachFileGivesByItsPath) {
  testing::TempFolder home;
  // The text is 12 characters long, which is the size expected below.
  const fs::path file = home.write("files/a.yaml", "twelve bytes");
  fs::create_symlink(file, home.path() / "files" / "link.yaml");
  // A time well in the past, so that a stamp holding the present time could not pass for the
  // file's own.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(3));
  // The second folder does not exist: building FolderStamps on it must still work, and each name
  // must then give nothing.
  for (const fs::path& folder : {home.path() / "files", home.path() / "no-such-folder"}) {
    SCOPED_TRACE(folder.string());
    const FolderStamps stamps(folder);
    for (const std::string name : {"a.yaml", "link.yaml", "missing.yaml"}) {
      const std::optional<FileStamp> by_path = file_stamp(folder / name);
      const std::optional<FileStamp> through = stamps.of(name);
      // ASSERT, not EXPECT: past this line both stamps are there or neither is, so through can be
      // dereferenced whenever by_path holds a value.
      ASSERT_EQ(through.has_value(), by_path.has_value()) << name;
      if (by_path) {
        EXPECT_EQ(through->size, 12u);
        EXPECT_EQ(through->size, by_path->size);
        EXPECT_EQ(through->changed, by_path->changed);
      }
    }
  }
}

// A folder's stamp changes with each entry added, removed or renamed, even with its time set
// back; an edit of a file in place leaves it.
TEST(FolderStamp, ChangesWithTheEntriesOnly) {
  testing::TempFolder home;
  const fs::path folder = home.path() / "recipes";
  home.write("recipes/a.yaml", "a");
  // One step: change runs between two stamps of the folder, and changes tells whether those stamps
  // must differ.
  struct Case {
    std::string what;
    std::function<void()> change;
    bool changes;
  };
  // The cases run in this order on one folder and lean on each other: b.yaml is added, renamed to
  // c.yaml, then removed.
  const std::vector<Case> cases = {
      {"a file written in place", [&] { home.write("recipes/a.yaml", "changed"); }, false},
      {"a file added", [&] { home.write("recipes/b.yaml", "b"); }, true},
      {"a file renamed", [&] { fs::rename(folder / "b.yaml", folder / "c.yaml"); }, true},
      {"a file removed", [&] { fs::remove(folder / "c.yaml"); }, true},
      {"a file added, the folder's time set back",
       [&] {
         // Saved before the file is added and put back after it, so the folder's write time alone
         // cannot give the change away.
         const fs::file_time_type time = fs::last_write_time(folder);
         home.write("recipes/d.yaml", "d");
         fs::last_write_time(folder, time);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With the time an hour back, a change that sets it to the present shows even if both steps
    // fall within one tick of the file system's clock.
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const std::optional<FolderStamp> before = folder_stamp(folder);
    ASSERT_TRUE(before);
    c.change();
    EXPECT_EQ(folder_stamp(folder) != before, c.changes);
  }
  // Only folders have a stamp: a plain file gives nothing, just as a missing path does.
  EXPECT_FALSE(folder_stamp(folder / "a.yaml"));
  EXPECT_FALSE(folder_stamp(home.path() / "missing"));
}

TEST(WriteIntoFile, WritesInPlaceAndNeverMakesOrFollows) {
  testing::TempFolder home;
  const fs::path file = home.write("kept", "0123456789");
  const std::string identity = testing::file_identity(file);
  // Offset 3 counts from zero, so "345" gives way to "abc" and the bytes around it stay:
  // 012abc6789.
  ASSERT_TRUE(write_into_file(file, 3, "abc"));
  EXPECT_EQ(testing::read_text(file), "012abc6789");
  // The same identity as before shows that the file was written in place, not replaced by a new
  // one under its name.
  EXPECT_EQ(testing::file_identity(file), identity);
  EXPECT_FALSE(write_into_file(home.path() / "missing", 0, "x"));
  EXPECT_FALSE(fs::exists(home.path() / "missing"));
  fs::create_symlink(file, home.path() / "link");
  // The target exists and took a write above, so only the link itself can be the reason to refuse.
  EXPECT_FALSE(write_into_file(home.path() / "link", 0, "x"));
  EXPECT_EQ(testing::read_text(file), "012abc6789");
}

TEST(ReadFileStart, GivesNoMoreThanAskedAndTellsAMissingFile) {
  testing::TempFolder home;
  // 40000 + 3 = 40003 bytes, with an ending that differs from the rest so that a lost tail shows.
  const fs::path file = home.write("text", std::string(40000, 'x') + "end");
  struct Case {
    std::size_t most;
    std::size_t expected;
  };
  // Nothing, a part, exactly the whole, and more than there is: a limit of 1048576 still gives
  // 40003 bytes and counts as a plain read.
  for (const Case c : {Case{0, 0}, Case{5, 5}, Case{40003, 40003}, Case{1 << 20, 40003}}) {
    const ReadAttempt attempt = read_file_start_if_exists(file, c.most);
    EXPECT_EQ(attempt.status, ReadStatus::Read);
    EXPECT_EQ(attempt.text, read_file_if_exists(file).text.substr(0, c.expected)) << c.most;
  }
  EXPECT_EQ(read_file_start_if_exists(home.path() / "missing", 10).status, ReadStatus::Missing);
}

TEST(PrivateFiles, ATemporaryLeftBehindIsNeitherReusedNorWrittenThrough) {
  testing::TempFolder folder;
  // The leftover has exactly the name that is handed in below as the temporary's path.
  const auto stale = folder.write("apps/x/.env.next", "old");
  ::chmod(stale.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(folder.path() / "apps/x/.env", stale, "SECRET=1\n"));
  // The leftover is 0644, so 0600 here shows that its mode did not carry over to the new file.
  EXPECT_EQ(mode_of(folder.path() / "apps/x/.env"), 0600u);
  EXPECT_EQ(testing::read_text(folder.path() / "apps/x/.env"), "SECRET=1\n");
  // Whatever waits under the old name stays as it was, and no temporary is left.
  EXPECT_EQ(testing::read_text(stale), "old");
  EXPECT_EQ(names_in(folder.path() / "apps/x"), (std::set<std::string>{".env", ".env.next"}));
}

TEST(PrivateFiles, ALinkInThePlaceOfAFileIsReplacedNeverFollowed) {
  testing::TempFolder folder;
  const fs::path victim = folder.write("victim", "the victim's own\n");
  ::chmod(victim.c_str(), 0644);
  fs::create_directories(folder.path() / "app");
  fs::create_symlink(victim, folder.path() / "app/running");
  fs::create_symlink(victim, folder.path() / "app/.env");

  // Writing an empty text through the link would empty the victim, which the comparison below
  // would catch.
  ASSERT_TRUE(write_private_file(folder.path() / "app/running", ""));
  ASSERT_TRUE(write_file_atomically(folder.path() / "app/.env", folder.path() / "app/.env.next", "A=1\n"));
  EXPECT_EQ(testing::read_text(victim), "the victim's own\n");
  EXPECT_EQ(mode_of(victim), 0644u);
  for (const char* name : {"running", ".env"}) {
    const fs::path file = folder.path() / "app" / name;
    // symlink_status looks at the entry itself; a plain is_regular_file would follow a link to the
    // victim and be content.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << name;
    EXPECT_EQ(mode_of(file), 0600u) << name;
  }
  EXPECT_EQ(testing::read_text(folder.path() / "app/.env"), "A=1\n");
}

TEST(PrivateFiles, AFifoUnderTheTemporarysNameIsPassedBy) {
  testing::TempFolder folder;
  const fs::path fifo = folder.path() / ".env.next";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // With a reader at the other end, a write into the FIFO would not wait; it would show here.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_file_atomically(folder.path() / ".env", fifo, "SECRET=1\n"));
  char buffer[64];
  // An empty pipe gives 0 when no writer has it open and -1 when one does; only a positive count
  // means that text arrived.
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "the text went into the FIFO";
  ::close(reader);
  // Reading a FIFO would wait for a writer, so the text is read only from a plain file.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder.path() / ".env")));
  EXPECT_EQ(testing::read_text(folder.path() / ".env"), "SECRET=1\n");
}

TEST(PrivateFiles, FoldersAreMadeWithParentsAndOwnerOnly) {
  testing::TempFolder folder;
  ASSERT_TRUE(create_private_folders(folder.path() / "a/b/c"));
  // The parent made on the way gets the same mode as the folder that was asked for.
  EXPECT_EQ(mode_of(folder.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(folder.path() / "a/b/c"), 0700u);
  const auto file = folder.write("f", "x");
  // A plain file in the middle of the path must give a false result, not an exception.
  EXPECT_FALSE(create_private_folders(file / "sub"));
}

TEST(PrivateFolders, MissingOnesAreMadeAndOnesOthersCouldChangeAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> arrange;  // home is the base; apps/x lies below
    const char* refused;  // the folder named, relative to home ("" for home); nullptr: accepted
  };
  const Case cases[] = {
      {"none there yet", [](const fs::path&) {}, nullptr},
      {"private ones", [](const fs::path& home) { fs::create_directories(home / "apps/x"); ::chmod(home.c_str(), 0700); },
       nullptr},
      {"readable by others", [](const fs::path& home) { fs::create_directories(home / "apps/x"); ::chmod(home.c_str(), 0755); },
       nullptr},
      {"the data folder open to all",
       [](const fs::path& home) { fs::create_directories(home); ::chmod(home.c_str(), 0777); }, ""},
      {"the app's folder writable by its group",
       [](const fs::path& home) { fs::create_directories(home / "apps/x"); ::chmod((home / "apps/x").c_str(), 0770); },
       "apps/x"},
      {"a link to a private folder",
       [](const fs::path& home) {
         // The target is a folder the test itself made outside home, so that being a link is what
         // counts against apps/x.
         fs::create_directories(home / "apps");
         fs::create_directories(home.parent_path() / "elsewhere");
         fs::create_directory_symlink(home.parent_path() / "elsewhere", home / "apps/x");
       },
       "apps/x"},
      {"a file", [](const fs::path& home) { fs::create_directories(home); std::ofstream(home / "apps") << "x"; }, "apps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder temp;
    const fs::path home = temp.path() / "home";
    c.arrange(home);
    // Testing for nullptr first keeps the dereference valid. The empty name is handled apart
    // because home / "" would end in a slash and the expected text would no longer match.
    const fs::path refused = c.refused == nullptr || *c.refused == '\0' ? home : home / c.refused;
    // The check comes before the ensure, which may create folders. In the first case nothing
    // exists yet, and the check must accept that.
    const Outcome checked = check_private_folders(home, home / "apps/x");
    const Outcome ensured = ensure_private_folders(home, home / "apps/x");
    if (c.refused == nullptr) {
      EXPECT_TRUE(checked) << checked.message();
      ASSERT_TRUE(ensured) << ensured.message();
      EXPECT_TRUE(fs::is_directory(home / "apps/x"));
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.message(), refusal(refused));
      ASSERT_FALSE(ensured);
      EXPECT_EQ(ensured.message(), refusal(refused));
    }
  }
}

TEST(PrivateFolders, FreshOnesAreOwnerOnly) {
  testing::TempFolder temp;
  // The parent "a" is missing too, so folders above the base have to be made as well, with the
  // same mode.
  const fs::path home = temp.path() / "a/home";
  ASSERT_TRUE(ensure_private_folders(home, home / "apps/x"));
  for (const fs::path& folder : {temp.path() / "a", home, home / "apps", home / "apps/x"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
}

TEST(PrivateFolders, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  testing::TempFolder temp;
  const fs::path home = temp.path() / "home";
  fs::create_directories(home / "apps/x");
  // The test runs as root here, so any id other than 0 is another user.
  ASSERT_EQ(::chown((home / "apps/x").c_str(), 4321, 4321), 0);
  EXPECT_EQ(check_private_folders(home, home / "apps/x").message(), refusal(home / "apps/x"));
  // Given back first, so that the second check can fail only because of home, the base itself.
  ASSERT_EQ(::chown((home / "apps/x").c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(home.c_str(), 4321, 4321), 0);
  EXPECT_EQ(check_private_folders(home, home / "apps/x").message(), refusal(home));
}

TEST(PrivateScratchFolder, AFreshOwnerOnlyFolderThatGoesWithEverythingInIt) {
  testing::TempFolder temp;
  fs::path first_path;
  {
    Result<PrivateScratchFolder> first = PrivateScratchFolder::make(temp.path(), ".run-");
    ASSERT_TRUE(first) << first.message();
    // Same parent and same prefix while the first folder still exists, so the two must get
    // different names.
    Result<PrivateScratchFolder> second = PrivateScratchFolder::make(temp.path(), ".run-");
    ASSERT_TRUE(second) << second.message();
    first_path = first->path();
    EXPECT_NE(first_path, second->path());
    EXPECT_EQ(first_path.parent_path(), temp.path());
    EXPECT_TRUE(first_path.filename().string().starts_with(".run-"));
    EXPECT_EQ(mode_of(first_path), 0700u);

    Result<fs::path> file = first->write_file("env", "A=1\n");
    ASSERT_TRUE(file) << file.message();
    EXPECT_EQ(*file, first_path / "env");
    EXPECT_EQ(mode_of(*file), 0600u);
    EXPECT_EQ(testing::read_text(*file), "A=1\n");
    EXPECT_FALSE(first->write_file("env", "B=2\n"));  // never opens what is there
    EXPECT_EQ(testing::read_text(*file), "A=1\n");

    // The move hands over the folder: its path stays the same, and it must be removed once, when
    // the scope ends.
    PrivateScratchFolder moved = std::move(first).value();
    EXPECT_EQ(moved.path(), first_path);
  }
  // Both folders are gone with the scope, the first together with the file written into it.
  EXPECT_TRUE(fs::is_empty(temp.path()));
  // The parent must already exist; make does not create it.
  EXPECT_FALSE(PrivateScratchFolder::make(temp.path() / "missing", ".run-"));
}

// What writes killed before their rename or clean-up leave, beside names that only look alike
// and links, which stay, their targets untouched.
TEST(StaleTemporaries, OnlyTheExactNamesOfTheKindsGoAndNoLinkIsFollowed) {
  testing::TempFolder temp;
  const fs::path folder = temp.path() / "app";
  const fs::path outside = temp.write("outside/keep.txt", "mine");
  // One name for each kind below: its prefix followed by exactly six letters or digits.
  const std::vector<std::string> stale = {".env.next.Kq3xZ0", ".run-a8Bc2D", "running.OLD123"};
  temp.write("app/.env.next.Kq3xZ0", "half");
  temp.write("app/.run-a8Bc2D/env", "TOKEN=secret\n");
  temp.write("app/running.OLD123", "");
  // Two hours is past the one-hour age set for this kind below; running.new123 keeps its fresh
  // time and so stays.
  fs::last_write_time(folder / "running.OLD123", fs::file_time_type::clock::now() - std::chrono::hours(2));
  // Names that nearly fit: abc12 has five characters, abc1234 has seven, and ab-c_1 has six but
  // not only letters and digits.
  const std::vector<std::string> stays = {
      ".env", ".env.next", ".env.next.abc12", ".env.next.abc1234", ".env.next.ab-c_1", "x.env.next.Kq3xZ0",
      ".run-", ".run-a8Bc2", "running", "running.new123",  // a young one's writer may still have it
      ".run-File12",                                       // a file where a folder is made
      ".env.next.Folder",                                  // a folder where a file is made
      ".env.next.Link12", ".run-Link12",                   // links, to a file and to a folder
      ".run-Holds1",                                       // a folder with a link in it
  };
  for (const char* name : {".env", ".env.next", ".env.next.abc12", ".env.next.abc1234", ".env.next.ab-c_1",
                           "x.env.next.Kq3xZ0", "running", "running.new123", ".run-File12"}) {
    temp.write("app/" + std::string(name), "keep");
  }
  fs::create_directories(folder / ".run-");
  fs::create_directories(folder / ".run-a8Bc2");
  fs::create_directories(folder / ".env.next.Folder");
  fs::create_symlink(outside, folder / ".env.next.Link12");
  fs::create_directory_symlink(outside.parent_path(), folder / ".run-Link12");
  fs::create_directories(folder / ".run-Holds1");
  fs::create_symlink(outside, folder / ".run-Holds1/env");

  // Each kind gives a prefix, whether it is a folder, and an age. The two with an empty age are
  // removed even when just written.
  const std::vector<TemporaryKind> kinds = {
      {".env.next.", false, {}}, {".run-", true, {}}, {"running.", false, std::chrono::hours(1)}};
  // Counts the entries removed from the folder itself, here 3: .run-a8Bc2D counts once, although a
  // file lay in it.
  EXPECT_EQ(remove_stale_temporaries(folder, kinds), stale.size());
  EXPECT_EQ(names_in(folder), std::set<std::string>(stays.begin(), stays.end()));
  EXPECT_EQ(testing::read_text(outside), "mine");
  EXPECT_TRUE(fs::is_symlink(folder / ".run-Holds1/env"));
  // A folder that is not there is no error: nothing was removed.
  EXPECT_EQ(remove_stale_temporaries(temp.path() / "missing", kinds), 0u);
}

}  // namespace
}  // namespace velmo
