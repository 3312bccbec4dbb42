/*
 * Keeps one copy of the program per user with a lock file and a Unix socket in the same folder.
 * claim_instance takes the lock first; its holder listens on the socket, and a later start gets
 * the socket's path to send the show word to. ShowWatcher takes over the listening socket and
 * accepts peers on a thread of its own, posting ShowWindow when the user id and the word both
 * match. A pipe wakes that thread for its end.
 */
#include "gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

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

// The caller must hold the instance lock, since whatever socket stands at the path is removed. On
// a failure the local socket closes its descriptor.
Result<ListeningSocket> listen_at(const std::filesystem::path& path) {
  const std::optional<sockaddr_un> address = socket_address(path);
  if (!address) return fail(path.string() + ": the path is too long for a socket");
  // Only the lock holder gets here, so a socket in the way was left by a copy that died.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(path.string() + ": " + system_text(errno));
  ListeningSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.open()) return fail(system_text(errno));
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(socket.fd(), 8) != 0) {
    return fail(path.string() + ": " + system_text(errno));
  }
  return socket;
}

// The first bytes a peer writes, up to the end of its stream or a few bytes past the word.
std::string read_word(int fd) {
  // A silent peer holds up the single watcher thread for a second; the timed-out recv then ends
  // the loop with the text so far.
  timeval limit{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string text;
  char buffer[16];
  // A text exactly as long as the word is read on, so that only the end of the stream or the
  // timeout completes it; one byte more makes the comparison fail.
  while (text.size() <= std::strlen(kShowWord)) {
    const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

// The kernel supplies the peer's user id, not the peer itself; if it cannot be had, the answer is
// no.
bool peer_is(int fd, uid_t uid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == uid;
}

}  // namespace

InstanceSettings instance_settings() {
  InstanceSettings settings;
  if (std::optional<std::string> runtime = non_empty_environment_variable("XDG_RUNTIME_DIR")) {
    settings.runtime_folder = *runtime;
  }
  // The system's temporary folder, as every program takes it: $TMPDIR when it names one.
  if (std::optional<std::string> temp = non_empty_environment_variable("TMPDIR"); temp && temp->front() == '/') {
    settings.temp_folder = *temp;
  }
  settings.uid = ::getuid();
  return settings;
}

Result<std::filesystem::path> instance_folder(const InstanceSettings& settings) {
  // The runtime folder is used as given; only the fallback below is made and checked. For user
  // 1000 that is velmo-1000 in the temporary folder.
  if (settings.runtime_folder) return *settings.runtime_folder;
  const std::filesystem::path folder = settings.temp_folder / ("velmo-" + std::to_string(settings.uid));
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder is ours, so it gets exactly 0700.
    if (::chmod(folder.c_str(), 0700) != 0) return fail(folder.string() + ": " + system_text(errno));
  } else if (errno != EEXIST) {
    return fail(folder.string() + ": " + system_text(errno));
  }
  // Checked for a folder made just now and for one found there, which may be a link or another
  // user's.
  if (Outcome checked = check_private_folder(folder, settings.uid); !checked.ok()) return checked.failure();
  return folder;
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

// There are three results: first with the lock, not first with a socket path to ask at, and not
// first without one when the folder could not be used.
InstanceClaim claim_instance(const InstanceSettings& settings) {
  InstanceClaim claim;
  Result<std::filesystem::path> folder = instance_folder(settings);
  if (!folder.ok()) {
    claim.problem = folder.message();
    return claim;
  }
  const std::filesystem::path socket_path = *folder / kSocketName;
  LockAttempt attempt = try_lock_file(*folder / kLockName);
  if (attempt.status != LockAttempt::Status::Taken) {
    // A lock held by another copy is the normal second start and leaves problem empty; a failed
    // attempt is described. Both give the socket path.
    if (attempt.status == LockAttempt::Status::Failed) claim.problem = (*folder / kLockName).string() + ": " + attempt.error;
    claim.socket_path = socket_path;
    return claim;
  }
  claim.first = true;
  claim.lock = std::move(attempt.lock);
  Result<ListeningSocket> listener = listen_at(socket_path);
  if (listener.ok()) {
    claim.listener = std::move(listener.value());
  } else {
    // first stays true: the lock is held, and this copy runs with a closed listener that later
    // starts cannot reach.
    claim.problem = listener.message();
  }
  return claim;
}

Outcome ask_first_copy_to_show(const std::filesystem::path& socket_path) {
  const std::optional<sockaddr_un> address = socket_address(socket_path);
  if (!address) return fail(socket_path.string() + ": the path is too long for a socket");
  ListeningSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.open()) return fail(system_text(errno));
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return fail(socket_path.string() + ": " + system_text(errno));
  }
  const std::size_t size = std::strlen(kShowWord);
  // MSG_NOSIGNAL matters because main calls this before it ignores SIGPIPE. The socket closes on
  // return, which ends the stream that read_word reads.
  if (::send(socket.fd(), kShowWord, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
    return fail(socket_path.string() + ": " + system_text(errno));
  }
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
  for (;;) {
    pollfd watched[2] = {{socket_.fd(), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event counts, since closing the write end is reported as POLLHUP though only POLLIN was
    // asked for. Tested first, so an ending program takes no further peer.
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    const int peer = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      // The peer may have gone between poll and accept; that ends its request, not the watcher.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return;
    }
    // The user id is tested first, so another user's peer is closed without waiting for its text.
    const bool show = peer_is(peer, accepted_uid_) && read_word(peer) == kShowWord;
    ::close(peer);
    // A failed post means that the loop takes no more events, so the thread ends by itself.
    if (show && !post_(event::ShowWindow{})) return;
  }
}

}  // namespace velmo::desktop
