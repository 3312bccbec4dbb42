/*
 * Reads a regular file from start to end in pieces of at most 1 MiB and hands each to the caller's
 * reader on the calling thread, so memory use does not grow with the file. Local objects own the
 * descriptor and the buffer, so an early return or an exception from the reader releases both.
 */
#include "platform/file_pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace velmo {

namespace {

constexpr std::size_t kPieceBytes = 1 << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

PiecesRead failed(std::string error) {
  PiecesRead read;
  read.error = std::move(error);
  return read;
}

}  // namespace

PiecesRead read_file_pieces(const std::filesystem::path& path,
                            const std::function<void(std::string_view piece)>& reader) {
  // Without O_NONBLOCK the open of a FIFO would wait for a writer that never comes.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno == ENOENT) return {ReadStatus::Missing, 0, {}};
    return failed(system_error_text(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failed(system_error_text(errno));
  // Checked on the open descriptor, so the file that was checked is the file that is read.
  if (!S_ISREG(info.st_mode)) return failed(std::string(kNotAPlainFile));
  const std::unique_ptr<char[]> buffer(new char[kPieceBytes]);
  PiecesRead read;
  while (true) {
    const ssize_t got = ::read(file.get(), buffer.get(), kPieceBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(system_error_text(errno));
    }
    if (got == 0) break;
    // The view points into the one buffer, which the next read overwrites.
    reader(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    read.bytes += static_cast<std::uint64_t>(got);
  }
  read.status = ReadStatus::Read;
  return read;
}

}  // namespace velmo
