// One copy of velmo-app per user. The first copy holds an flock on VelmoTray.lock (the kernel
// lets go of it however the copy ends) and listens on the socket VelmoShowWindow.sock beside
// it; a later copy finds the lock taken, writes "show" to the socket and ends. Both live in
// $XDG_RUNTIME_DIR, else in /tmp/velmo-{uid} (or $TMPDIR/velmo-{uid}), which is made 0700 and trusted only while it is
// a folder of this user with mode 0700: anyone may make that name first, and a folder made
// by someone else, or one that others can enter, could hand them the lock or the socket.
// claim_instance and ask_first_copy_to_show are called at start on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

#include "base/result.h"
#include "logic/host_event.h"
#include "platform/file_lock.h"

namespace velmo::desktop {

inline constexpr const char* kLockName = "VelmoTray.lock";
inline constexpr const char* kSocketName = "VelmoShowWindow.sock";
inline constexpr const char* kShowWord = "show";

struct InstanceSettings {
  std::optional<std::filesystem::path> runtime_folder;  // $XDG_RUNTIME_DIR when set and not empty
  std::filesystem::path temp_folder = "/tmp";           // where velmo-{uid} is made otherwise ($TMPDIR)
  uid_t uid = 0;
};

// From the environment and the process's own user.
InstanceSettings instance_settings();

// The folder of the lock and the socket: the runtime folder, else {temp}/velmo-{uid}, made
// when missing. Failure: why that folder may not be used.
Result<std::filesystem::path> instance_folder(const InstanceSettings& settings);

// A listening Unix socket, closed when it goes. Move-only.
class ListeningSocket {
 public:
  ListeningSocket() = default;
  explicit ListeningSocket(int fd) : fd_(fd) {}
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&& other) noexcept;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  ~ListeningSocket();

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct InstanceClaim {
  bool first = false;
  FileLock lock;                       // first: held for as long as the program runs
  ListeningSocket listener;            // first: not open when the socket could not be bound
  std::optional<std::filesystem::path> socket_path;  // second: where the first copy listens
  std::string problem;                 // why the lock, the folder or the socket failed
};

// Takes the lock, or finds that another copy holds it. The holder removes a socket left by a
// copy that died and binds its own. A folder that may not be used, or a lock that cannot be
// taken, makes this a second copy (with no socket to knock at when the folder is not trusted).
InstanceClaim claim_instance(const InstanceSettings& settings);

// Connects to the first copy's socket and writes "show".
Outcome ask_first_copy_to_show(const std::filesystem::path& socket_path);

// Accepts connections on the first copy's socket on a thread of its own and posts ShowWindow
// for each peer of the accepted user that wrote "show". It ends when a post fails (the loop
// has ended) or when it goes.
class ShowWatcher {
 public:
  ShowWatcher(ListeningSocket socket, uid_t accepted_uid, EventSender post);
  ~ShowWatcher();
  ShowWatcher(const ShowWatcher&) = delete;
  ShowWatcher& operator=(const ShowWatcher&) = delete;

 private:
  void watch();

  ListeningSocket socket_;
  uid_t accepted_uid_;
  EventSender post_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
};

}  // namespace velmo::desktop
