// velmo update as a process, with the real curl against a loopback server, fetching and
// starting a Linux installer (a shell script that reports how it was started).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "site.h"

namespace velmo::testing {
namespace {

// The installer reports into a named pipe, so the test waits for it without sleeping.
class UpdateProcess : public ::testing::Test {
 protected:
  ProcessResult velmo(const std::vector<std::string>& words, const EnvironmentMap& extra = {}) {
    EnvironmentMap environment = velmo_environment(home.path());
    for (const auto& [name, value] : extra) environment[name] = value;
    return run_process(VELMO_BINARY, words, environment);
  }
  TempFolder home;
  TempFolder tools;
  HttpServer server;
  // Made from the path of tools, so it has to stand after it in the class.
  std::filesystem::path pipe = tools.path() / "report";
  int pipe_fd = -1;
  std::string installer;

  void SetUp() override {
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opened for reading and writing: on Linux this does not block while no installer has the pipe
    // open, and it keeps a writer on it, so poll does not report a hang-up. O_CLOEXEC keeps velmo
    // and what it starts from inheriting it.
    pipe_fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe_fd, 0);
    installer = "#!/bin/sh\necho \"started $*\" > '" + pipe.string() + "'\n";
    server.on("/downloads/velmo-0.3.0-linux-x64.run", http_response(200, installer));
  }
  void TearDown() override { ::close(pipe_fd); }

  // The list has a line for each of two platforms: name, version, size, digest, file. The Windows
  // line comes first with size 1, so velmo has to pick its line by platform. The Linux size is the
  // installer's true one whatever digest is given.
  void publish(const std::string& digest) {
    server.on("/velmo/latest.txt",
              http_response(200, "format 1\n# newest first\nwindows-x64 0.3.0 1 " + digest +
                                     " x.exe\nlinux-x64 0.3.0 " + std::to_string(installer.size()) + " " + digest +
                                     " velmo-0.3.0-linux-x64.run\n"));
  }

  EnvironmentMap local_list() const { return {{"VELMO_UPDATE_ADDRESS", server.address("/velmo/latest.txt")}}; }

  // Gathers what the installer writes up to a line end. The time left is worked out anew in each
  // round, so all rounds together stay within 20 seconds; on a timeout or an error the part read
  // so far comes back and the comparison fails.
  std::string report() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd waiting{pipe_fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t got = ::read(pipe_fd, buffer, sizeof buffer);
      if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
};

TEST_F(UpdateProcess, LookOnlyReports) {
  publish(sha256_hex(installer));
  ProcessResult looked = velmo({"update", "look", "extra"}, local_list());
  EXPECT_EQ(looked.err, "");
  EXPECT_EQ(looked.exit_code, 0);
  EXPECT_EQ(looked.out,
            "Version 0.3.0 is out. This Velmo is version " + std::string(site::version()) + ".\n"
            "\"velmo update\" fetches it and puts it in place. The apps keep running.\n");
  // One request, for the list: looking must not fetch the installer.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateProcess, FetchesChecksAndStartsTheInstaller) {
  publish(sha256_hex(installer));
  ProcessResult updated = velmo({"update"}, local_list());
  EXPECT_EQ(updated.err, "");
  EXPECT_EQ(updated.exit_code, 0);
  EXPECT_EQ(updated.out,
            "Version 0.3.0 is out. This Velmo is version " + std::string(site::version()) + ".\n"
            "Fetched and checked: size and SHA-256 are the ones the website names.\n"
            "The installer runs now, without a window, and needs a few seconds. The apps keep running.\n");
  // velmo may be gone before the installer has written, so its report is waited for.
  EXPECT_EQ(report(), "started /VERYSILENT /SUPPRESSMSGBOXES /NORESTART\n");
  EXPECT_EQ(read_text(home.path() / "update" / "velmo-0.3.0-linux-x64.run"), installer);
}

TEST_F(UpdateProcess, NeverStartsAnInstallerWithAnotherDigest) {
  // The digest of a text one byte longer, with the size left right: the file passes the size check
  // and fails on the digest alone.
  publish(sha256_hex(installer + "\n"));
  ProcessResult updated = velmo({"update"}, local_list());
  EXPECT_EQ(updated.exit_code, 1);
  EXPECT_EQ(updated.err,
            "velmo: The fetched file is not the one the website names: its SHA-256 differs. It was deleted; nothing "
            "was changed.\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "update"));
}

}  // namespace
}  // namespace velmo::testing
