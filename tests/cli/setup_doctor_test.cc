// velmo setup and velmo doctor as processes, with a scripted fake podman as the only program
// on PATH.
#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/fake_podman.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// Runs velmo setup and doctor on a machine whose PATH is one folder, empty or holding a scripted
// podman. Whether the container listing succeeds decides if the runtime counts as running, so a
// test scripts that answer first. The helper creates the folder before each run, which lets tests
// without a podman skip that step. The bin path is built from tools and must stay declared after
// it.
class SetupDoctorProcess : public ::testing::Test {
 protected:
  ProcessResult velmo(const std::vector<std::string>& words) {
    std::filesystem::create_directories(bin);
    return run_process(VELMO_BINARY, words, velmo_environment_with_path(home.path(), bin.string()));
  }
  TempFolder home;
  TempFolder tools;
  const std::filesystem::path bin = tools.path() / "bin";
};

TEST_F(SetupDoctorProcess, DoctorReportsTheRuntimeVersion) {
  FakePodman podman(bin);
  // An empty listing is still a success, so podman counts as usable. The version text is then
  // printed in brackets without its line break.
  podman.listing({}).on("--version", FakePodman::Answer::output("podman version 4.3.1\n"));
  const ProcessResult result = velmo({"doctor"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "Data:    " + home.path().string() +
                            "\nRecipes: 4 built in\nRuntime: Podman (podman version 4.3.1)\n");
}

TEST_F(SetupDoctorProcess, DoctorWithoutRuntimeFailsAfterItsFirstLines) {
  const ProcessResult result = velmo({"doctor"});
  EXPECT_EQ(result.exit_code, 1);
  // The data and recipe lines need no runtime, so they are already on standard output when the
  // search for one fails.
  EXPECT_EQ(result.out, "Data:    " + home.path().string() + "\nRecipes: 4 built in\n");
  EXPECT_EQ(result.err,
            "velmo: No usable container runtime was found.\n  Podman is not installed.\n"
            "  Docker is not installed.\nSet it up with: velmo setup\n");
}

TEST_F(SetupDoctorProcess, SetupWithRunningPodmanDoesNothing) {
  FakePodman podman(bin);
  // A stopped container will do: setup asks whether the listing works, not what is in it.
  podman.listing({"vantro-n8n\tExited (0) 3 seconds ago\tmap[]"});
  const ProcessResult result = velmo({"setup"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "Podman is running. Nothing to set up.\n");
  // The listing is the only call, so nothing was installed or started.
  EXPECT_EQ(podman.calls(), std::vector<std::string>{kListingArguments});
}

// Linux names the package manager; Windows tries winget, which is not on this PATH.
TEST_F(SetupDoctorProcess, SetupWithoutPodmanSaysHowToGetIt) {
  const ProcessResult result = velmo({"setup"});
  EXPECT_EQ(result.exit_code, 1);
  // A test at run time, so both branches are compiled on every system. On Windows the announcement
  // comes before the attempt and stays on standard output although winget is not found. Elsewhere
  // nothing is attempted, so standard output is empty.
  if (kThisSystem == System::Windows) {
    EXPECT_EQ(result.out,
              "Installing Podman. This accepts the terms of the installer's package lists and of Podman for you. "
              "Your computer may ask for permission ...\n");
    EXPECT_EQ(result.err,
              "velmo: \"winget\" is not on this computer. Install Podman from https://podman.io and run: velmo setup\n");
  } else {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "velmo: Podman is not installed. Install it with your system's package manager (Ubuntu and Debian: "
              "sudo apt install podman; Fedora: sudo dnf install podman), then run: velmo setup\n");
  }
}

}  // namespace
}  // namespace velmo::testing
