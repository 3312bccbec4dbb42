// velmo ended by a signal while the runtime's listing hangs: the listing's podman, which
// holds nothing, ends with it instead of running on under init.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/text.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

pid_t pid_in(const std::filesystem::path& file) {
  const auto pid = parse_unsigned(trim(read_text(file)), 1u << 30);
  return pid ? static_cast<pid_t>(*pid) : 0;
}

// Gone, or ended and not yet reaped by whoever took it over.
bool has_ended(pid_t pid) {
  if (process_is_gone(static_cast<unsigned long>(pid))) return true;
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'Z';
}

TEST(EndedBySignal, AHangingListingEndsWithVelmo) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TempFolder home;
    TempFolder bin;
    const std::filesystem::path podman_pid = bin.path() / "podman.pid";
    const std::filesystem::path velmo_pid = bin.path() / "velmo.pid";
    write_script(bin.path() / "podman", "echo $$ > \"" + podman_pid.string() + "\"\nexec /bin/sleep 30\n");
    ProcessResult listed;
    std::thread velmo([&] {
      listed = run_process("/bin/sh", {"-c", "echo $$ > \"$1\"; exec \"$0\" list", VELMO_BINARY, velmo_pid.string()},
                           velmo_environment_with_path(home.path(), bin.path().string()));
    });
    const bool asked = wait_for([&] { return pid_in(podman_pid) != 0 && pid_in(velmo_pid) != 0; }, 10s);
    if (asked) ::kill(pid_in(velmo_pid), signal_number);
    velmo.join();
    ASSERT_TRUE(asked);
    EXPECT_EQ(listed.exit_code, -1) << "ended by the signal, as before";
    EXPECT_TRUE(wait_for([&] { return has_ended(pid_in(podman_pid)); }, 2s)) << "the listing runs on";
    end_process(static_cast<unsigned long>(pid_in(podman_pid)));
  }
}

// Ctrl-C while `velmo update` downloads the installer: the partial, unchecked file goes.
TEST(EndedBySignal, ADownloadBrokenOffLeavesNoPartialFile) {
  TempFolder home;
  TempFolder bin;
  const std::filesystem::path curl_pid = bin.path() / "curl.pid";
  const std::filesystem::path velmo_pid = bin.path() / "velmo.pid";
  // The list names a newer version; the download writes part of the file and hangs.
  write_script(bin.path() / "curl",
               "output=\nwhile [ $# -gt 0 ]; do [ \"$1\" = --output ] && output=$2; shift; done\n"
               "if [ -z \"$output\" ]; then printf 'format 1\\nlinux-x64 9.0.0 100 %s v.run\\n' "
               "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef; exit 0; fi\n"
               "printf partial > \"$output\"\necho $$ > \"" + curl_pid.string() + "\"\nexec /bin/sleep 30\n");
  EnvironmentMap environment = velmo_environment_with_path(home.path(), bin.path().string() + ":/usr/bin:/bin");
  environment["VELMO_UPDATE_ADDRESS"] = "http://127.0.0.1:9/velmo/latest.txt";
  ProcessResult updated;
  std::thread velmo([&] {
    updated = run_process("/bin/sh", {"-c", "echo $$ > \"$1\"; exec \"$0\" update", VELMO_BINARY, velmo_pid.string()},
                          environment);
  });
  const bool downloading = wait_for([&] { return pid_in(curl_pid) != 0 && pid_in(velmo_pid) != 0; }, 10s);
  if (downloading) ::kill(pid_in(velmo_pid), SIGINT);
  velmo.join();
  ASSERT_TRUE(downloading) << updated.out << updated.err;
  EXPECT_EQ(updated.exit_code, -1);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "update" / "v.run"));
  // Ctrl-C reaches curl too, in the terminal's foreground group; here only velmo got it.
  end_process(static_cast<unsigned long>(pid_in(curl_pid)));
}

}  // namespace
}  // namespace velmo::testing
