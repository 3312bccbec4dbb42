// One copy of velmo-app per user. The first copy holds an flock on VelmoTray.lock (the kernel
// lets go of it however the copy ends) and listens on the socket VelmoShowWindow.sock beside
// it; a later copy finds the lock taken, writes "show" to the socket and ends.
//
// Both live in the first of these that is a folder of this user with mode 0700 (a link in
// its place is not followed): $XDG_RUNTIME_DIR; the system's runtime folder of the user,
// /run/user/{uid}; {temp}/velmo-{uid} ($TMPDIR or /tmp), made when missing; {home}/.cache/velmo-app,
// made when missing. A start with the variable (a session) and one without it (su, cron)
// so meet in /run/user/{uid}, which is what the variable names wherever the system makes
// that folder. Anyone may make the name in the temporary folder first, and a folder made by
// someone else, or one that others can enter, could hand them the lock or the socket; then
// the home's folder is taken, and with none of them usable the copy runs without the rule.
// claim_instance and ask_first_copy_to_show are called at start on the main thread.
#pragma once

#include <chrono>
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

// How long a second copy tries to reach the first: a copy that hangs, or a stranger's socket
// that takes no connections, must not hold the start up.
inline constexpr std::chrono::milliseconds kAskLimit{2000};
// How long the watcher waits for a peer's word before it hangs up on it.
inline constexpr std::chrono::milliseconds kPeerLimit{1000};

struct InstanceSettings {
  std::optional<std::filesystem::path> runtime_folder;  // $XDG_RUNTIME_DIR when set and not empty
  std::filesystem::path temp_folder = "/tmp";           // where velmo-{uid} is made ($TMPDIR)
  uid_t uid = 0;
  std::optional<std::filesystem::path> login_runtime_folder;  // /run/user/{uid}; used when it is there
  std::optional<std::filesystem::path> home;                  // $HOME, else the account's
};

// From the environment and the process's own user. A test build given
// VELMO_APP_LOGIN_RUNTIME_DIR takes that folder for /run/user/{uid}.
InstanceSettings instance_settings();

// The folder of the lock and the socket, and why each folder before it was passed over.
struct InstanceFolder {
  std::optional<std::filesystem::path> folder;  // absent: none may be used
  std::string passed_over;                     // "" when the first one was taken
};
InstanceFolder find_instance_folder(const InstanceSettings& settings);
// The folder alone; failure: why none may be used.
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
  std::string problem;                 // why the lock or the socket failed
  std::string note;                    // for standard error: folders passed over, or no rule at all
};

// Takes the lock, or finds that another copy holds it. The holder removes a socket left by a
// copy that died and binds its own. A lock that cannot be taken makes this a second copy;
// with no folder that may be used, this copy is a first one that holds no lock.
InstanceClaim claim_instance(const InstanceSettings& settings);

// Connects to the first copy's socket and writes "show", giving up after the limit.
Outcome ask_first_copy_to_show(const std::filesystem::path& socket_path, std::chrono::milliseconds limit = kAskLimit);

// Accepts connections on the first copy's socket on a thread of its own and posts ShowWindow
// for each peer of the accepted user that wrote "show" and hung up. Peers are read side by
// side, each for at most kPeerLimit, so that idle ones hold up no other. It ends when a post
// fails (the loop has ended) or when it goes.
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
