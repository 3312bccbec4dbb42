#include "platform/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/posix/child_process.h"

namespace velmo {

namespace {

// The prefix the running program was installed into: P for P/bin/velmo or P/bin/velmo-app.
std::optional<std::filesystem::path> running_program_prefix() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.parent_path().filename() != "bin") return std::nullopt;
  return program.parent_path().parent_path();
}

}  // namespace

std::optional<std::filesystem::path> running_installed_program() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.parent_path().filename() != "bin") return std::nullopt;
  return program;
}

Result<InstallerFile> InstallerFile::open(const std::filesystem::path& path) {
  // Without O_NONBLOCK a pipe under the name would hold the open until someone writes.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) return fail(system_error_text(errno));
  InstallerFile file(path, descriptor);  // closes the descriptor on every way out
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(system_error_text(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  return file;
}

InstallerFile::InstallerFile(InstallerFile&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

InstallerFile& InstallerFile::operator=(InstallerFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    path_ = std::move(other.path_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

InstallerFile::~InstallerFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<std::uint64_t> InstallerFile::size() const {
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) return fail(system_error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<std::uint64_t> InstallerFile::read(const std::function<void(std::string_view)>& reader) const {
  char buffer[65536];
  std::uint64_t total = 0;
  while (true) {
    // pread: the descriptor's own position stays where the child will find it.
    const ssize_t got = ::pread(descriptor_, buffer, sizeof buffer, static_cast<off_t>(total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (got == 0) return total;
    reader(std::string_view(buffer, static_cast<std::size_t>(got)));
    total += static_cast<std::uint64_t>(got);
  }
}

std::vector<std::string> installer_arguments(bool tray) {
  std::vector<std::string> arguments = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"};
  if (tray) arguments.push_back("/TRAY=window");
  return arguments;
}

Outcome run_installer(const InstallerFile& installer, bool tray, const InstallerFlags& flags) {
  // The file curl stored has the caller's usual file mode; the installer needs to run.
  struct stat info {};
  if (::fstat(installer.descriptor(), &info) != 0) return fail(system_error_text(errno));
  if (::fchmod(installer.descriptor(), (info.st_mode & 07777) | S_IXUSR) != 0) return fail(system_error_text(errno));

  Environment prefix;
  if (std::optional<std::filesystem::path> found = running_program_prefix()) {
    prefix.emplace_back(std::string(kInstallPrefixVariable), found->string());
  }
  prefix.emplace_back(std::string(kInstallReportVariable), installer_report_path(installer.path()).string());
  posix::ChildSpec spec;
  spec.executable = installer.path().string();
  spec.program_descriptor = installer.descriptor();
  spec.arguments = installer_arguments(tray);
  spec.added_environment = &prefix;
  spec.new_session = flags.detached || flags.new_process_group;
  RunResult<int> child = posix::spawn_child(spec);
  if (!child.ok()) return fail(child.error().text());

  // Nobody waits for the installer, so a thread of its own reaps it: no zombie is left while
  // this process lives (once it ends, the system reaps its orphans).
  const int pid = child.value();
  try {
    std::thread([pid] { (void)posix::wait_for_child(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the installer is reaped with this process; it was started all the same.
  }
  return Outcome::success();
}

}  // namespace velmo
