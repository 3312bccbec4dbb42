#include "gtk/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "support/temp_folder.h"

namespace velmo::desktop {
namespace {

using testing::TempFolder;

// Counts the ShowWindow events a watcher posts.
class ShowCounter {
 public:
  EventSender sender() {
    return [this](HostEvent event) {
      std::lock_guard lock(mutex_);
      if (std::holds_alternative<event::ShowWindow>(event)) ++shows_;
      changed_.notify_all();
      return true;
    };
  }
  bool wait_for(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shows_ >= count; });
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
  InstanceSettings in_runtime_folder() const {
    return InstanceSettings{folder.path(), "/nonexistent", ::getuid(), std::nullopt, std::nullopt};
  }
  InstanceSettings in_temp_folder() const {
    return InstanceSettings{std::nullopt, folder.path(), ::getuid(), std::nullopt, std::nullopt};
  }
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

// Each way another user can be first at the name in the temporary folder.
struct Squat {
  const char* what;
  void (*make)(const std::filesystem::path& folder);
};
const Squat kSquats[] = {
    {"mode 0755", [](const std::filesystem::path& f) { ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 0755); }},
    {"mode 0701", [](const std::filesystem::path& f) { ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 0701); }},
    {"a file", [](const std::filesystem::path& f) { std::ofstream(f) << "x"; }},
    {"a link to a private folder",
     [](const std::filesystem::path& f) {
       const std::filesystem::path target = f.string() + "-target";
       ::mkdir(target.c_str(), 0700);
       std::filesystem::create_directory_symlink(target, f);
     }},
};

TEST_F(SingleInstance, ATemporaryFolderThatIsNotPrivateIsPassedOverForTheHomesOwn) {
  for (const Squat& squat : kSquats) {
    SCOPED_TRACE(squat.what);
    TempFolder temp;
    squat.make(temp.path() / ("velmo-" + std::to_string(::getuid())));
    const std::filesystem::path home = temp.path() / "home";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    const InstanceSettings settings{std::nullopt, temp.path(), ::getuid(), std::nullopt, home};

    InstanceClaim first = claim_instance(settings);
    ASSERT_TRUE(first.first) << first.note;
    EXPECT_TRUE(first.lock.held());
    EXPECT_TRUE(first.listener.open()) << first.problem;
    EXPECT_NE(first.note.find("the one-copy lock is kept in " + (home / ".cache/velmo-app").string()),
              std::string::npos)
        << first.note;
    // A second start, through the same way round, finds the first.
    const InstanceClaim second = claim_instance(settings);
    EXPECT_FALSE(second.first);
    EXPECT_EQ(second.socket_path, home / ".cache/velmo-app" / kSocketName);
  }
}

TEST_F(SingleInstance, WithNoFolderThatMayBeUsedTheCopyRunsWithoutTheRuleAndSaysSo) {
  for (const Squat& squat : kSquats) {
    SCOPED_TRACE(squat.what);
    TempFolder temp;
    const std::filesystem::path name = temp.path() / ("velmo-" + std::to_string(::getuid()));
    squat.make(name);
    const InstanceSettings settings{std::nullopt, temp.path(), ::getuid(), std::nullopt, std::nullopt};
    EXPECT_FALSE(instance_folder(settings).ok());
    const InstanceClaim claim = claim_instance(settings);
    EXPECT_TRUE(claim.first);
    EXPECT_FALSE(claim.lock.held());
    EXPECT_FALSE(claim.listener.open());
    EXPECT_NE(claim.note.find(name.string()), std::string::npos) << claim.note;
    EXPECT_NE(claim.note.find("runs without the check for another copy"), std::string::npos) << claim.note;
  }
}

TEST_F(SingleInstance, StartsWithAndWithoutTheRuntimeVariableMeetInTheUsersRuntimeFolder) {
  const std::filesystem::path login = folder.path() / "run-user";
  ASSERT_EQ(::mkdir(login.c_str(), 0700), 0);
  const std::filesystem::path others = folder.path() / "others";
  ASSERT_EQ(::mkdir(others.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(others.c_str(), 0755), 0);  // stands for another user's runtime folder
  const std::filesystem::path temp_a = folder.path() / "a", temp_b = folder.path() / "b";
  ASSERT_EQ(::mkdir(temp_a.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(temp_b.c_str(), 0700), 0);

  // A session's start, which has the variable, and a cron job's, which has none.
  InstanceClaim session = claim_instance({login, temp_a, ::getuid(), login, std::nullopt});
  ASSERT_TRUE(session.first) << session.problem;
  EXPECT_EQ(session.note, "");
  const InstanceClaim cron = claim_instance({std::nullopt, temp_b, ::getuid(), login, std::nullopt});
  EXPECT_FALSE(cron.first);
  EXPECT_EQ(cron.socket_path, login / kSocketName);
  // A start through su that still carries the runtime folder of the user it came from.
  const InstanceClaim su = claim_instance({others, temp_b, ::getuid(), login, std::nullopt});
  EXPECT_FALSE(su.first) << su.note << " / " << su.problem;
  EXPECT_EQ(su.socket_path, login / kSocketName);
  // Where the system made no runtime folder, both go to the temporary folder's.
  const InstanceFolder none = find_instance_folder({std::nullopt, temp_b, ::getuid(), folder.path() / "missing",
                                                    std::nullopt});
  EXPECT_EQ(none.folder, temp_b / ("velmo-" + std::to_string(::getuid())));
  EXPECT_EQ(none.passed_over, "");
}

TEST_F(SingleInstance, AFolderOfAnotherUserIsRefused) {
  ASSERT_EQ(::mkdir(private_folder().c_str(), 0700), 0);
  const InstanceSettings settings{std::nullopt, folder.path(), ::getuid() + 1, std::nullopt, std::nullopt};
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

// A socket of this test's own, connected without waiting: false when the listener's queue is
// full.
bool connect_without_waiting(const std::filesystem::path& socket_path, std::vector<int>& fds) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return false;
  }
  fds.push_back(fd);
  return true;
}

TEST_F(SingleInstance, ASecondStartGivesUpOnAListenerThatTakesNothing) {
  // A hung first copy, or a stranger's socket: it listens and never accepts.
  const std::filesystem::path socket = folder.path() / kSocketName;
  InstanceClaim claim = claim_instance(in_runtime_folder());
  ASSERT_TRUE(claim.listener.open());
  std::vector<int> queued;
  while (queued.size() < 200 && connect_without_waiting(socket, queued)) {
  }
  ASSERT_LT(queued.size(), 200u) << "the listener's queue never filled";

  const auto start = std::chrono::steady_clock::now();
  std::future<Outcome> asked =
      std::async(std::launch::async, [&] { return ask_first_copy_to_show(socket, std::chrono::milliseconds(300)); });
  const bool answered = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) claim.listener = ListeningSocket();  // a closed listener wakes the waiting connect
  const Outcome outcome = asked.get();
  EXPECT_TRUE(answered) << "the second start waited for the listener";
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.message(), socket.string() + ": no answer within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  for (const int fd : queued) ::close(fd);
}

TEST_F(SingleInstance, IdlePeersHoldUpNoShow) {
  const std::filesystem::path socket = folder.path() / kSocketName;
  InstanceClaim claim = claim_instance(in_runtime_folder());
  ASSERT_TRUE(claim.listener.open());
  ShowCounter counter;
  ShowWatcher watcher(std::move(claim.listener), ::getuid(), counter.sender());
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) (void)connect_without_waiting(socket, idle);
  EXPECT_GE(idle.size(), 9u);
  ASSERT_TRUE(ask_first_copy_to_show(socket).ok());
  EXPECT_TRUE(counter.wait_for(1, std::chrono::milliseconds(500))) << "the show waited behind the idle peers";
  // The idle ones, hung up on or not, show nothing.
  for (const int fd : idle) ::close(fd);
  EXPECT_EQ(counter.shows(), 1);
}

}  // namespace
}  // namespace velmo::desktop
