// velmo reading answers that never seem to end: a fetch through a scripted curl on PATH is
// cut off once it passes the size of a recipe, and a container listing of a scripted podman
// once it passes the API's bound; both soon, and velmo's memory stays small.
#include <sys/resource.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

TEST(LargeAnswer, IsCutOffAsItStreamsAndNeverHeldWhole) {
  TempFolder home;
  TempFolder tools;
  // 256 MiB, without a length, as a chunked answer comes: as good as endless for a limit of
  // 64 KiB, and bounded so that a missing limit costs a test failure, not the machine.
  write_script(tools.path() / "curl", "exec head -c 268435456 /dev/zero\n");
  const std::string address = "http://127.0.0.1:9/answer.yaml";

  const auto started = std::chrono::steady_clock::now();
  const ProcessResult checked = run_process(VELMO_BINARY, {"check", address}, velmo_environment(home.path(), tools.path()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_EQ(checked.out, "");
  EXPECT_EQ(checked.err, "velmo: " + address + " is too large to be a recipe.\n");

  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 128 * 1024) << "kilobytes at the peak of velmo and curl";
}

// Measured apart from the fetch: a child's peak is counted once all children ended.
TEST(LargeAnswer, AContainerListingBeyond64MiBIsAListingThatCannotBeRead) {
  TempFolder home;
  TempFolder tools;
  // 256 MiB of listing lines, bounded so that a missing cap costs a failure, not the machine.
  write_script(tools.path() / "podman",
               "[ \"$1\" = ps ] || exit 125\n"
               "/usr/bin/yes 'vantro-filler\trunning\tmap[vantro.app:filler]' | /usr/bin/head -c 268435456\n");
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult listed = run_process(VELMO_BINARY, {"list"}, velmo_environment_with_path(home.path(), tools.path().string()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("n8n          unknown "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\nNo usable container runtime was found.\n"
                            "  Podman is installed but did not answer (it wrote more than was expected)."),
            std::string::npos)
      << listed.out;

  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  // Held whole, the listing took about 900 MiB; the cap leaves about 100 MiB (300 MiB in an
  // address-sanitizer build).
  EXPECT_LT(children.ru_maxrss, 512 * 1024) << "kilobytes at the peak of velmo and the listing";
}

}  // namespace
}  // namespace velmo::testing
