#include "gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/environment.h"

namespace velmo::desktop {

namespace {

std::string system_text(int code) { return std::strerror(code); }

// The address of a socket path, or nothing when the path is too long for one.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The closing zero must fit too: with Linux's 108 bytes the longest path has 107.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// A folder of this user that nobody else may enter; a link in its place is not followed.
Outcome check_private_folder(const std::filesystem::path& folder, uid_t uid) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(folder.string() + ": " + system_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(folder.string() + " is not a folder");
  if (info.st_uid != uid) return fail(folder.string() + " belongs to another user");
  // The mask includes the set-id and sticky bits, so 01700 is refused as well as 0755.
  if ((info.st_mode & 07777) != 0700) return fail(folder.string() + " may be entered by other users");
  return Outcome::success();
}

Result<ListeningSocket> listen_at(const std::filesystem::path& path) {
  const std::optional<sockaddr_un> address = socket_address(path);
  if (!address) return fail(path.string() + ": the path is too long for a socket");
  // Only the lock holder gets here, so a socket in the way was left by a copy that died.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(path.string() + ": " + system_text(errno));
  ListeningSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.open()) return fail(system_text(errno));
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(socket.fd(), 32) != 0) {
    return fail(path.string() + ": " + system_text(errno));
  }
  return socket;
}

// The kernel supplies the peer's user id, not the peer itself; if it cannot be had, the answer is
// no.
bool peer_is(int fd, uid_t uid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == uid;
}


// Makes the folder when it is missing; its parent is the temporary folder or the home's own.
Outcome make_private_folder(const std::filesystem::path& folder, uid_t uid) {
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder is ours, so it gets exactly 0700.
    if (::chmod(folder.c_str(), 0700) != 0) return fail(folder.string() + ": " + system_text(errno));
  } else if (errno != EEXIST) {
    return fail(folder.string() + ": " + system_text(errno));
  }
  return check_private_folder(folder, uid);
}

std::optional<std::filesystem::path> account_home(uid_t uid) {
  if (std::optional<std::string> home = non_empty_environment_variable("HOME"); home && home->front() == '/') {
    return std::filesystem::path(*home);
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

InstanceSettings instance_settings() {
  InstanceSettings settings;
  settings.uid = ::getuid();
  if (std::optional<std::string> runtime = non_empty_environment_variable("XDG_RUNTIME_DIR")) {
    settings.runtime_folder = *runtime;
  }
  // The system's temporary folder, as every program takes it: $TMPDIR when it names one.
  if (std::optional<std::string> temp = non_empty_environment_variable("TMPDIR"); temp && temp->front() == '/') {
    settings.temp_folder = *temp;
  }
  settings.login_runtime_folder = std::filesystem::path("/run/user") / std::to_string(settings.uid);
#ifdef VELMO_APP_AUTOMATION
  if (std::optional<std::string> login = non_empty_environment_variable("VELMO_APP_LOGIN_RUNTIME_DIR")) {
    settings.login_runtime_folder = *login;
  }
#endif
  settings.home = account_home(settings.uid);
  return settings;
}

InstanceFolder find_instance_folder(const InstanceSettings& settings) {
  InstanceFolder found;
  const auto pass_over = [&](const Outcome& why) {
    found.passed_over += (found.passed_over.empty() ? "" : "; ") + why.message();
  };
  // The runtime folders are the system's to make; the variable's is taken only when it is ours,
  // since a start through su may still carry another user's.
  if (settings.runtime_folder) {
    if (Outcome checked = check_private_folder(*settings.runtime_folder, settings.uid); checked.ok()) {
      found.folder = *settings.runtime_folder;
      return found;
    } else {
      pass_over(checked);
    }
  }
  if (settings.login_runtime_folder && settings.login_runtime_folder != settings.runtime_folder &&
      check_private_folder(*settings.login_runtime_folder, settings.uid).ok()) {
    found.folder = *settings.login_runtime_folder;
    return found;
  }
  std::vector<std::filesystem::path> made = {settings.temp_folder / ("velmo-" + std::to_string(settings.uid))};
  if (settings.home) {
    const std::filesystem::path cache = *settings.home / ".cache";
    (void)::mkdir(cache.c_str(), 0700);  // a missing one is made as the user's own programs make it
    made.push_back(cache / "velmo-app");
  }
  for (const std::filesystem::path& folder : made) {
    if (Outcome checked = make_private_folder(folder, settings.uid); checked.ok()) {
      found.folder = folder;
      return found;
    } else {
      pass_over(checked);
    }
  }
  return found;
}

Result<std::filesystem::path> instance_folder(const InstanceSettings& settings) {
  InstanceFolder found = find_instance_folder(settings);
  if (found.folder) return *found.folder;
  return fail(found.passed_over);
}

// The source is left with -1, so that just one object closes the descriptor.
ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ListeningSocket::~ListeningSocket() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceClaim claim_instance(const InstanceSettings& settings) {
  InstanceClaim claim;
  const InstanceFolder found = find_instance_folder(settings);
  if (!found.folder) {
    // Better a second tray now and then than none with no word why.
    claim.first = true;
    claim.note = found.passed_over + "; this copy runs without the check for another copy";
    return claim;
  }
  const std::filesystem::path& folder = *found.folder;
  if (!found.passed_over.empty()) claim.note = found.passed_over + "; the one-copy lock is kept in " + folder.string();
  const std::filesystem::path socket_path = folder / kSocketName;
  LockAttempt attempt = try_lock_file(folder / kLockName);
  if (attempt.status != LockAttempt::Status::Taken) {
    if (attempt.status == LockAttempt::Status::Failed) claim.problem = (folder / kLockName).string() + ": " + attempt.error;
    claim.socket_path = socket_path;
    return claim;
  }
  claim.first = true;
  claim.lock = std::move(attempt.lock);
  Result<ListeningSocket> listener = listen_at(socket_path);
  if (listener.ok()) {
    claim.listener = std::move(listener.value());
  } else {
    claim.problem = listener.message();
  }
  return claim;
}

Outcome ask_first_copy_to_show(const std::filesystem::path& socket_path, std::chrono::milliseconds limit) {
  const std::optional<sockaddr_un> address = socket_address(socket_path);
  if (!address) return fail(socket_path.string() + ": the path is too long for a socket");
  ListeningSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.open()) return fail(system_text(errno));
  // On a Unix socket the send time limit bounds the connect too: a listener whose queue is
  // full (a copy that takes nothing) makes it wait for room.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  timeval time_limit{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  (void)::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &time_limit, sizeof(time_limit));
  const auto failure = [&](int code) {
    if (code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS || code == ETIMEDOUT) {
      return fail(socket_path.string() + ": no answer within " + std::to_string(limit.count()) + " ms");
    }
    return fail(socket_path.string() + ": " + system_text(code));
  };
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return failure(errno);
  }
  const std::size_t size = std::strlen(kShowWord);
  if (::send(socket.fd(), kShowWord, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return failure(errno);
  return Outcome::success();
}

ShowWatcher::ShowWatcher(ListeningSocket socket, uid_t accepted_uid, EventSender post)
    : socket_(std::move(socket)), accepted_uid_(accepted_uid), post_(std::move(post)) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;  // without a way to stop it, no watcher runs
  wake_read_ = pipe_ends[0];
  wake_write_ = pipe_ends[1];
  // Started last, because watch reads socket_ and wake_read_ at once.
  thread_ = std::thread([this] { watch(); });
}

ShowWatcher::~ShowWatcher() {
  if (wake_write_ >= 0) ::close(wake_write_);  // the watcher sees the pipe hang up
  // The join comes before the read end is closed and before socket_ is destroyed, as the thread
  // polls both until it returns.
  if (thread_.joinable()) thread_.join();
  if (wake_read_ >= 0) ::close(wake_read_);
}

void ShowWatcher::watch() {
  using Clock = std::chrono::steady_clock;
  struct Peer {
    int fd;
    std::string text;
    Clock::time_point deadline;
  };
  // More idle peers than this and the oldest is dropped: a flood holds up nobody for long.
  constexpr std::size_t kMostPeers = 64;
  std::vector<Peer> peers;
  const auto close_all = [&] {
    for (const Peer& peer : peers) ::close(peer.fd);
  };
  (void)::fcntl(socket_.fd(), F_SETFL, ::fcntl(socket_.fd(), F_GETFL) | O_NONBLOCK);
  for (;;) {
    std::vector<pollfd> watched = {{socket_.fd(), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    for (const Peer& peer : peers) {
      watched.push_back({peer.fd, POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
      timeout = std::max<int>(0, timeout < 0 ? static_cast<int>(left) : std::min<int>(timeout, static_cast<int>(left)));
    }
    if (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      close_all();
      return;
    }
    if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLNVAL)) != 0) {
      close_all();
      return;
    }
    // Each peer that hung up, wrote more than the word or ran out of time is done.
    int shows = 0;
    const Clock::time_point read_at = Clock::now();
    std::vector<Peer> waiting;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      bool done = read_at >= peer.deadline;
      if (watched[i + 2].revents != 0) {
        char buffer[16];
        const ssize_t count = ::recv(peer.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (count > 0) {
          peer.text.append(buffer, static_cast<std::size_t>(count));
          done = done || peer.text.size() > std::strlen(kShowWord);
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
          done = true;
        }
      }
      if (!done) {
        waiting.push_back(std::move(peer));
        continue;
      }
      if (peer.text == kShowWord) ++shows;
      ::close(peer.fd);
    }
    peers = std::move(waiting);
    if ((watched[0].revents & POLLIN) != 0) {
      for (;;) {
        const int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;  // none left (EAGAIN), or one that went before it was taken
        if (!peer_is(fd, accepted_uid_)) {
          ::close(fd);
          continue;
        }
        if (peers.size() == kMostPeers) {
          ::close(peers.front().fd);
          peers.erase(peers.begin());
        }
        peers.push_back({fd, {}, Clock::now() + kPeerLimit});
      }
    }
    for (; shows > 0; --shows) {
      if (!post_(event::ShowWindow{})) {
        close_all();
        return;
      }
    }
  }
}

}  // namespace velmo::desktop
