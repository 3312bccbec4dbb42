#include "update/self_update.h"

#include <chrono>
#include <system_error>

#include "base/sha256.h"
#include "base/text.h"
#include "containers/runtime.h"
#include "platform/files.h"
#include "platform/program_entry.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "site.h"
#include "update/update_list.h"
#include "update/version_order.h"
#include "web/fetch.h"

namespace velmo {

namespace {

// Said of a refused download once it is gone; abandon() takes it back when it is not.
constexpr std::string_view kDeleted = " It was deleted; nothing was changed.";

Failure refused(std::string reason) { return fail(reason + std::string(kDeleted)); }

// curl stops an answer that announces more bytes than the list names before it stores any;
// one without a length is ended by the runner once the file outgrows that size.
Outcome download(const CoreContext& context, const AvailableUpdate& update, const std::filesystem::path& file) {
  const std::string& address = update.download_address;
  RunControl control = stoppable(context);
  control.output_file = file;
  control.output_file_limit = update.size;
  // Ctrl-C ends velmo and curl together; the partial file must not stay behind.
  remove_file_on_ending_signal(file);
  RunResult<CapturedOutput> run = context.runner->run_captured(
      "curl", curl_arguments(address, update.size, 840, file), std::chrono::seconds(900), control);
  keep_file_on_ending_signal();
  if (!run.ok()) {
    if (run.error().kind == RunError::Kind::OutputTooLarge) {
      return refused("The fetched file has more than " + std::to_string(update.size) +
                     " bytes, the size the list names.");
    }
    if (run.error().kind == RunError::Kind::ProgramNotFound) {
      return fail("The program \"curl\" is not on this computer; the Velmo fetches with it. Get the newest Velmo "
                  "from " +
                  site::kDownloadPage);
    }
    return fail(address + " could not be fetched (" + run.error().text() + ").");
  }
  if (run.value().exit_code != 0) {
    return fail(address + " could not be fetched." + first_said_line(run.value().stderr_text));
  }
  return Outcome::success();
}

Failure size_mismatch(std::uintmax_t actual, std::uint64_t expected) {
  return refused("The fetched file has " + std::to_string(actual) + " bytes and should have " +
                 std::to_string(expected) + ".");
}

// Nothing is started unless the stored bytes are exactly the ones the list names. The size
// is asked first: curl cannot cap an answer of unknown length, and a file of the wrong size
// is not read. The bytes are hashed through the descriptor that later starts the installer.
Outcome verify(const InstallerFile& installer, const AvailableUpdate& update) {
  const std::string unreadable = installer.path().string() + " could not be read: ";
  Result<std::uint64_t> stored_size = installer.size();
  if (!stored_size) return fail(unreadable + stored_size.message());
  if (*stored_size != update.size) return size_mismatch(*stored_size, update.size);
  Sha256 digest;
  Result<std::uint64_t> read = installer.read([&digest](std::string_view piece) { digest.update(piece); });
  if (!read) return fail(unreadable + read.message());
  if (*read != update.size) return size_mismatch(*read, update.size);
  const Sha256::Digest sum = digest.finish();
  if (to_hex(sum.data(), sum.size()) != update.sha256) {
    return refused("The fetched file is not the one the website names: its SHA-256 differs.");
  }
  return Outcome::success();
}

// Errors are dropped on purpose: the callers either create the folder next, which reports what is
// in the way, or already hold a failure that matters more. A folder that does not exist is no
// error for remove_all.
void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Removes the download folder after a failure. Windows keeps a file that something still
// holds open, so whether it went is looked at, not assumed.
Failure abandon(const std::filesystem::path& folder, const Failure& failure) {
  remove_folder(folder);
  std::error_code unknown;
  const bool gone = !std::filesystem::exists(folder, unknown) && !unknown;
  const std::string& message = failure.message;
  if (gone || !message.ends_with(kDeleted)) return failure;
  return fail(message.substr(0, message.size() - kDeleted.size()) + " It could not be deleted and is still in " +
              text_from_path(folder) + "; it was not started and nothing was changed.");
}

// The handle is closed on every failure before the caller removes the file: Windows does not
// delete a file that is open.
Result<InstallerFile> open_checked(const std::filesystem::path& file, const AvailableUpdate& update) {
  Result<InstallerFile> installer = InstallerFile::open(file);
  if (!installer) return fail(file.string() + " could not be read: " + installer.message());
  if (Outcome checked = verify(*installer, update); !checked) return checked.failure();
  return installer;
}

}  // namespace

Result<std::optional<AvailableUpdate>> look_for_update(const CoreContext& context, const std::string& list_address,
                                                       std::string_view current_version) {
  Result<std::string> list = fetch_text(context, list_address);
  if (!list) return list.failure();
  Result<std::optional<UpdateOffer>> offer = read_update_list(*list, kPlatformKey);
  if (!offer) return offer.failure();
  // No line for this platform and a version that is not newer give the same empty answer.
  // has_value must be asked first, because the version is read through the optional.
  if (!offer->has_value() || !is_newer_version((*offer)->version, current_version)) {
    return std::optional<AvailableUpdate>();
  }
  const UpdateOffer& newest = **offer;
  // The list names a file and not an address. The address is built from where the list was
  // fetched, so a list at /velmo/latest.txt and the file v.run give /downloads/v.run on the same
  // host.
  return std::optional<AvailableUpdate>(AvailableUpdate{newest.version, newest.size, newest.sha256,
                                                        newest.file_name,
                                                        installer_address(list_address, newest.file_name)});
}

// Keep nothing else in this folder: fetch_installer deletes it with all its content at the start
// of each fetch.
std::filesystem::path download_folder(const std::filesystem::path& data_folder) { return data_folder / "update"; }

Result<InstallerFile> fetch_installer(const CoreContext& context, const AvailableUpdate& update) {
  if (Outcome allowed = check_fetch_address(update.download_address); !allowed) return allowed.failure();
  const std::filesystem::path folder = download_folder(context.data_folder);
  remove_folder(folder);
  if (Outcome made = create_private_folders(folder); !made) {
    return fail(folder.string() + " could not be created: " + made.message());
  }
  const std::filesystem::path file = folder / update.file_name;
  if (Outcome fetched = download(context, update, file); !fetched) return abandon(folder, fetched.failure());
  Result<InstallerFile> installer = open_checked(file, update);
  if (!installer) return abandon(folder, installer.failure());
  return installer;
}

Outcome start_installer(const InstallerFile& installer, bool tray, const InstallerStarter& starter) {
  InstallerFlags flags;
  if (starter(installer, tray, flags)) return Outcome::success();
  // A job can forbid its processes to leave it, and the start then fails for that reason alone.
  // Only this flag changes for the second try, and only the second error is told.
  flags.break_away_from_job = false;
  Outcome second = starter(installer, tray, flags);
  if (!second) return fail("The installer could not be started: " + second.message());
  return Outcome::success();
}

std::optional<std::string> owning_package(const CoreContext& context, const std::filesystem::path& program) {
  const std::string path = program.string();
  RunResult<CapturedOutput> run =
      context.runner->run_captured("dpkg-query", {"-S", path}, std::chrono::seconds(20), stoppable(context));
  if (!run.ok() || run.value().exit_code != 0) return std::nullopt;
  for (const std::string& line : split_lines(run.value().stdout_text)) {
    const std::string ending = ": " + path;
    // "diversion by ..." lines name no package of the file.
    if (line.size() > ending.size() && line.ends_with(ending) && !line.starts_with("diversion by ")) {
      return line.substr(0, line.size() - ending.size());
    }
  }
  return std::nullopt;
}

Outcome refuse_packaged_program(const CoreContext& context, const std::optional<std::filesystem::path>& program) {
  if (!program) return Outcome::success();
  const std::optional<std::string> package = owning_package(context, *program);
  if (!package) return Outcome::success();
  const std::string name = package->substr(0, package->find(':'));
  return fail("This Velmo was installed with the package " + name +
              ", so the system's package manager updates it: sudo apt update && sudo apt install --only-upgrade " +
              name + "\n  Nothing was fetched or changed.");
}

std::optional<std::string> take_installer_failure(const std::filesystem::path& data_folder) {
  const std::filesystem::path report = installer_report_path(download_folder(data_folder) / "installer");
  std::error_code error;
  if (!std::filesystem::is_regular_file(report, error)) return std::nullopt;
  Result<std::string> text = read_file(report);
  std::filesystem::remove(report, error);
  if (!text) return std::nullopt;
  const std::string said(trim(*text));
  if (said.empty()) return std::nullopt;
  return said;
}

Outcome update_velmo(const CoreContext& context, const UpdateRequest& request) {
  if (std::optional<std::string> failed = take_installer_failure(context.data_folder)) {
    write_line(context, "The last update did not go in: " + *failed);
  }
  Result<std::optional<AvailableUpdate>> looked =
      look_for_update(context, request.list_address, request.current_version);
  if (!looked) return looked.failure();
  if (!looked->has_value()) {
    write_line(context, "This Velmo is version " + request.current_version + ", the newest.");
    return Outcome::success();
  }
  const AvailableUpdate& update = **looked;
  write_line(context, "Version " + update.version + " is out. This Velmo is version " + request.current_version + ".");
  if (request.look_only) {
    write_line(context, "\"velmo update\" fetches it and puts it in place. The apps keep running.");
    return Outcome::success();
  }
  if (Outcome allowed = refuse_packaged_program(context, request.program); !allowed) return allowed;
  if (request.program) {
    // The installer replaces the files of the program's folder: one it cannot write would
    // fail only after the download, where nobody sees it.
    const std::filesystem::path bin = request.program->parent_path();
    if (Outcome writable = check_writable_folder(bin); !writable) {
      return fail("The new Velmo cannot be put into " + bin.parent_path().string() + ": " + bin.string() +
                  " cannot be written (" + writable.message() + "). Nothing was fetched or changed.");
    }
  }
  Result<InstallerFile> installer = fetch_installer(context, update);
  if (!installer) return installer.failure();
  write_line(context, "Fetched and checked: size and SHA-256 are the ones the website names.");
  if (Outcome started = start_installer(*installer, false, request.starter); !started) return started;
  write_line(context, "The installer runs now, without a window, and needs a few seconds. The apps keep running.");
  return Outcome::success();
}

}  // namespace velmo
