// The scripted fake program that the process tests put on PATH.
#include "support/fake_podman.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// Tests the scripted podman itself: a test adds rules through FakePodman, starts the script as a
// process, and checks its output, exit code and call log. The first rule that matches and is not
// used up gives the answer, and a call that matches none fails with 125 and is logged all the
// same.
class FakePodmanScript : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& arguments) {
    return run_process(podman.script_path().string(), arguments, {});  // no PATH at all
  }
  TempFolder folder;
  FakePodman podman{folder.path()};
};

TEST_F(FakePodmanScript, AnswersByArgumentsInRuleOrderAndLogsEveryCall) {
  // The quotes, $HOME and backticks in the failure text must come out unchanged, which shows that
  // the script's shell does not expand them.
  podman.on("start vantro-a", FakePodman::Answer::output("vantro-a\n"))
      .on_prefix("rm ", FakePodman::Answer::failure(2, "it's 'quoted' $HOME `x`\n"))
      .on("ps -a --format {{.Names}}\t{{.State}}\t{{.Labels}}", FakePodman::Answer::output("a\tb\tc"));
  EXPECT_EQ(run({"start", "vantro-a"}).out, "vantro-a\n");
  const ProcessResult removed = run({"rm", "-f", "vantro-a"});
  EXPECT_EQ(removed.exit_code, 2);
  EXPECT_EQ(removed.err, "it's 'quoted' $HOME `x`\n");
  EXPECT_EQ(run({"ps", "-a", "--format", "{{.Names}}\t{{.State}}\t{{.Labels}}"}).out, "a\tb\tc");
  const ProcessResult unexpected = run({"start", "vantro-b"});
  EXPECT_EQ(unexpected.exit_code, 125);
  EXPECT_EQ(unexpected.err, "fake podman: unexpected call: start vantro-b\n");
  EXPECT_EQ(podman.calls(), (std::vector<std::string>{"start vantro-a", "rm -f vantro-a", kListingArguments,
                                                      "start vantro-b"}));
}

TEST_F(FakePodmanScript, CountedRulesGiveWayToLaterOnes) {
  // Both of the first two rules match the listing call. The counted one answers twice, then the
  // listing answers the third call, and otherwise takes the version call.
  podman.on(kListingArguments, FakePodman::Answer::failure(125, "Error: stopped\n").counted(2))
      .listing({"vantro-a\trunning\t"})
      .otherwise(FakePodman::Answer::failure(7));
  const std::vector<std::string> ps = {"ps", "-a", "--format", "{{.Names}}\t{{.State}}\t{{.Labels}}"};
  EXPECT_EQ(run(ps).exit_code, 125);
  EXPECT_EQ(run(ps).exit_code, 125);
  const ProcessResult third = run(ps);
  EXPECT_EQ(third.exit_code, 0);
  EXPECT_EQ(third.out, "vantro-a\trunning\t\n");
  EXPECT_EQ(run({"version"}).exit_code, 7);
  EXPECT_EQ(podman.calls().size(), 4u);
}

}  // namespace
}  // namespace velmo::testing
