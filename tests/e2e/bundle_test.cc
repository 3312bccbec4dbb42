// An app carried to a computer that reaches no registry: bundled here, its recipe and its
// image name gone, then added from the bundle and started with every pull made impossible.
#include <gtest/gtest.h>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

// A name under the suite's registry that nothing is ever pushed to: a pull of it fails.
const std::string kUnpushedImage = "127.0.0.1:5000/velmo-bundle:1.0";

class BundleRound : public PodmanWorld {
 protected:
  void TearDown() override {
    if (ready_) (void)podman({"rmi", kUnpushedImage});
    PodmanWorld::TearDown();
  }
};

TEST_F(BundleRound, AnAppFromItsBundleStartsWithoutARegistry) {
  own_apps({"e2e-bundle"});
  ASSERT_EQ(podman({"tag", kLocalImage, kUnpushedImage}).exit_code, 0);
  const int port = free_port();
  add_recipe("e2e-bundle", simple_recipe("e2e-bundle", "E2E Bundle", port, kUnpushedImage));
  const fs::path file = work.path() / "e2e-bundle.bundle";
  const ProcessResult bundled = velmo({"bundle", "e2e-bundle", file.string()});
  ASSERT_TRUE(succeeded(bundled));
  EXPECT_TRUE(contains(bundled.out, "The bundle holds none of the app's settings or data")) << bundled.out;

  // The other computer: no recipe, no settings, no image of that name.
  ASSERT_TRUE(succeeded(velmo({"forget", "e2e-bundle"})));
  fs::remove_all(app_folder("e2e-bundle"));
  ASSERT_EQ(podman({"rmi", kUnpushedImage}).exit_code, 0);
  ASSERT_NE(podman({"pull", kUnpushedImage}).exit_code, 0) << "the registry holds " << kUnpushedImage;
  forbid_pulls_by_run();

  const ProcessResult added = velmo({"add", file.string()});
  ASSERT_TRUE(succeeded(added));
  EXPECT_TRUE(contains(added.out, "Its images are loaded from the bundle: " + kUnpushedImage + ".\n")) << added.out;
  EXPECT_TRUE(contains(added.out, "Nobody has reviewed this recipe.")) << added.out;
  const ProcessResult started = velmo({"start", "e2e-bundle"});
  ASSERT_TRUE(succeeded(started));
  EXPECT_TRUE(contains(started.out, waited_lines("E2E Bundle", port))) << started.out;
  const ProcessResult answer = run_process(
      "/usr/bin/curl", {"-fsS", "-m", "5", "http://127.0.0.1:" + std::to_string(port) + "/health"}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(trimmed(answer.out), "ok") << answer.err;
}

}  // namespace
}  // namespace velmo::testing
