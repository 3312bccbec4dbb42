// The services of the program itself: what a job's context gets from this process.
#include "logic/system_jobs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velmo::desktop {
namespace {

// Sets a variable of this process for the test's time and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// With a podman on PATH and CONTAINER_HOST naming a socket, a job's listings go to that
// socket as the console program's do.
TEST(SystemJobServices, AJobsContextAsksPodmansApiAtTheConsolesSocket) {
  velmo::testing::TempFolder folder;
  const std::filesystem::path podman = folder.write("bin/podman", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(podman, std::filesystem::perms::owner_all);
  const ScopedVariable path("PATH", folder.path().string() + "/bin");
  const ScopedVariable host("CONTAINER_HOST", "unix:///run/velmo-test/podman.sock");

  StopSignal stop;
  const JobServices services = system_job_services(stop);
  velmo::testing::RecordingSink output;
  const CoreContext context = services.make_context(folder.path(), Catalogue{}, output);
  EXPECT_EQ(context.podman_sockets, std::vector<std::string>{"/run/velmo-test/podman.sock"});
}

}  // namespace
}  // namespace velmo::desktop
