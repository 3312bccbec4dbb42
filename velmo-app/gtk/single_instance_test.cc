/*
 * Runs the claim, the folder check, the knock and the watcher on real files and sockets in a
 * temporary folder. Several copies are played inside one process: each claim_instance stands for
 * one program start, and letting go of its lock or its claim stands for that copy's death. The
 * watcher tests move a claim's listener into a ShowWatcher, whose thread posts to a ShowCounter,
 * and then knock on the socket path. As posts come from that thread, a test waits for a count, or
 * for the watcher to hang up, before it judges one.
 */
#include "gtk/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "support/temp_folder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <cerrno>
#include <cstring>

namespace velmo::desktop {
namespace {

using testing::TempFolder;

// Counts the ShowWindow events a watcher posts.
class ShowCounter {
 public:
  EventSender sender() {
    // Runs on the watcher's thread and holds this counter's address, so the counter must outlive
    // the watcher. It returns true because a failed post would end the watcher.
    return [this](HostEvent event) {
      std::lock_guard lock(mutex_);
      if (std::holds_alternative<event::ShowWindow>(event)) ++shows_;
      changed_.notify_all();
      return true;
    };
  }
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    // Returns at once when the count is already reached and false after ten seconds, so a lost
    // event fails the test instead of hanging it.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return shows_ >= count; });
  }
  int shows() {
    std::lock_guard lock(mutex_);
    return shows_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int shows_ = 0;
};

class SingleInstance : public ::testing::Test {
 protected:
  // The temporary folder named here does not exist, so a claim that fell back to it would fail.
  InstanceSettings in_runtime_folder() const { return InstanceSettings{folder.path(), "/nonexistent", ::getuid()}; }
  InstanceSettings in_temp_folder() const { return InstanceSettings{std::nullopt, folder.path(), ::getuid()}; }
  std::filesystem::path private_folder() const { return folder.path() / ("velmo-" + std::to_string(::getuid())); }

  TempFolder folder;
};

TEST_F(SingleInstance, TheFirstClaimHoldsTheLockAndListensTheNextIsASecondCopy) {
  InstanceClaim first = claim_instance(in_runtime_folder());
  ASSERT_TRUE(first.first) << first.problem;
  EXPECT_TRUE(first.lock.held());
  EXPECT_TRUE(first.listener.open());
  EXPECT_TRUE(std::filesystem::is_socket(folder.path() / kSocketName));

  const InstanceClaim second = claim_instance(in_runtime_folder());
  EXPECT_FALSE(second.first);
  EXPECT_EQ(second.socket_path, folder.path() / kSocketName);

  first.lock.release();  // as the kernel does when the first copy dies
  // first.listener is still open and the socket file still there, so the lock alone decides who is
  // first.
  EXPECT_TRUE(claim_instance(in_runtime_folder()).first);
}

TEST_F(SingleInstance, TheLockHolderReplacesTheSocketADeadCopyLeft) {
  {
    InstanceClaim dead = claim_instance(in_runtime_folder());
    ASSERT_TRUE(dead.first);
  }  // its lock and descriptor go; the socket file stays
  // Closing a Unix socket leaves its name in the file system, and a bind to a name that exists
  // fails, so the next holder has to remove it first.
  ASSERT_TRUE(std::filesystem::is_socket(folder.path() / kSocketName));

  InstanceClaim next = claim_instance(in_runtime_folder());
  ASSERT_TRUE(next.first);
  EXPECT_TRUE(next.listener.open()) << next.problem;
  ShowCounter counter;
  ShowWatcher watcher(std::move(next.listener), ::getuid(), counter.sender());
  ASSERT_TRUE(ask_first_copy_to_show(folder.path() / kSocketName).ok());
  EXPECT_TRUE(counter.wait_for(1));
}

TEST_F(SingleInstance, WithoutARuntimeFolderAPrivateFolderIsMadeInTheTemporaryFolder) {
  ::umask(0077 | ::umask(0));  // whatever the umask, the folder is 0700
  const Result<std::filesystem::path> made = instance_folder(in_temp_folder());
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_EQ(*made, private_folder());
  struct stat info {};
  ASSERT_EQ(::lstat(private_folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_TRUE(instance_folder(in_temp_folder()).ok());  // and used again as it is
  EXPECT_TRUE(claim_instance(in_temp_folder()).first);
}

TEST_F(SingleInstance, ATemporaryFolderThatIsNotPrivateMakesASecondCopyThatKnocksNowhere) {
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path& folder);
  };
  // chmod sets the mode because the umask cuts mkdir's: under 0077, a mkdir with 0755 would give
  // 0700, which is accepted.
  const Case cases[] = {
      {"mode 0755", [](const std::filesystem::path& f) { ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 0755); }},
      {"mode 0701", [](const std::filesystem::path& f) { ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 0701); }},
      {"a file", [](const std::filesystem::path& f) { std::ofstream(f) << "x"; }},
      {"a link to a private folder",
       [](const std::filesystem::path& f) {
         const std::filesystem::path target = f.string() + "-target";
         ::mkdir(target.c_str(), 0700);
         // The target would pass on owner and mode, so this case is refused only if the link
         // itself is examined.
         std::filesystem::create_directory_symlink(target, f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const std::filesystem::path name = temp.path() / ("velmo-" + std::to_string(::getuid()));
    c.make(name);
    const InstanceSettings settings{std::nullopt, temp.path(), ::getuid()};
    EXPECT_FALSE(instance_folder(settings).ok());
    const InstanceClaim claim = claim_instance(settings);
    EXPECT_FALSE(claim.first);
    EXPECT_FALSE(claim.socket_path.has_value());
    EXPECT_NE(claim.problem, "");
  }
}

TEST_F(SingleInstance, AFolderOfAnotherUserIsRefused) {
  ASSERT_EQ(::mkdir(private_folder().c_str(), 0700), 0);
  // Giving a folder away needs privileges, so the expected user is shifted instead: for uid 1000
  // the settings say 1001, and the folder renamed to velmo-1001 still belongs to 1000.
  const InstanceSettings settings{std::nullopt, folder.path(), ::getuid() + 1};
  ASSERT_EQ(::rename(private_folder().c_str(), (folder.path() / ("velmo-" + std::to_string(::getuid() + 1))).c_str()),
            0);
  const Result<std::filesystem::path> refused = instance_folder(settings);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("belongs to another user"), std::string::npos) << refused.message();
}

// Knocks like a second copy, then waits until the watcher has read the word and hung up.
void knock_and_wait_for_hang_up(const std::filesystem::path& socket_path, const std::string& word) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // A watcher that refuses the peer may hang up before the word is sent: then the send fails
  // with a broken pipe or a reset, which is as good as an unread word.
  const ssize_t sent = ::send(fd, word.data(), word.size(), MSG_NOSIGNAL);
  // MSG_NOSIGNAL turns a broken pipe into this error; without it SIGPIPE would end the whole test
  // program.
  if (sent < 0) {
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno);
  } else {
    EXPECT_EQ(sent, static_cast<ssize_t>(word.size()));
  }
  ::shutdown(fd, SHUT_WR);
  // Nothing is expected back; the read blocks until the watcher closes its end, so the caller can
  // check the count without a sleep.
  char byte = 0;
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0);  // an end, or a reset when the word went unread
  ::close(fd);
}

TEST_F(SingleInstance, TheWatcherPostsOnlyForTheWordShowFromItsOwnUser) {
  const std::filesystem::path socket = folder.path() / kSocketName;
  InstanceClaim claim = claim_instance(in_runtime_folder());
  ASSERT_TRUE(claim.listener.open());
  ShowCounter counter;
  ShowWatcher watcher(std::move(claim.listener), ::getuid(), counter.sender());
  // A longer word that begins with show, another word of four letters and no word at all: each
  // must post nothing.
  knock_and_wait_for_hang_up(socket, "shows");
  knock_and_wait_for_hang_up(socket, "open");
  knock_and_wait_for_hang_up(socket, "");
  EXPECT_EQ(counter.shows(), 0);
  knock_and_wait_for_hang_up(socket, "show");
  ASSERT_TRUE(ask_first_copy_to_show(socket).ok());
  EXPECT_TRUE(counter.wait_for(2));
}

TEST_F(SingleInstance, TheWatcherIgnoresPeersOfAnotherUser) {
  const std::filesystem::path socket = folder.path() / kSocketName;
  InstanceClaim claim = claim_instance(in_runtime_folder());
  ASSERT_TRUE(claim.listener.open());
  ShowCounter counter;
  // A watcher that accepts another user sees this test's connections as a stranger's.
  ShowWatcher watcher(std::move(claim.listener), ::getuid() + 1, counter.sender());
  // The word is right, so only the user check can keep the count at zero.
  knock_and_wait_for_hang_up(socket, "show");
  EXPECT_EQ(counter.shows(), 0);
}

}  // namespace
}  // namespace velmo::desktop
