// `remove --everything` against the real Podman: only a count without --yes, everything of
// the catalogue's apps gone with it, and a data folder named by VELMO_HOME left in place.
#include <gtest/gtest.h>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

// `remove --everything --yes` removes the apps' images too, so this app runs the test image
// under a name of its own that the test makes: the image of the other tests stays.
const std::string kGoneImage = "localhost/velmo-e2e-gone:1.0";

const std::string kGoneRecipe = R"(services:
  e2e-gone:
    image: {image}
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
    volumes:
      - data:/data
    networks:
      - own
  side:
    image: {image}
    volumes:
      - side:/side
volumes:
  data:
    name: vantro-e2e-gone-data
  side:
    name: vantro-e2e-gone-side
networks:
  own:
    name: vantro-e2e-gone
x-velmo:
  format: 2
  id: e2e-gone
  name: E2E Gone
  category: Tests
  summary: An app that goes with everything else.
  port: {port}
  ready: /health
)";

class RemoveEverythingTest : public PodmanWorld {
 protected:
  void TearDown() override {
    if (podman({"image", "exists", kGoneImage}).exit_code == 0) podman({"rmi", kGoneImage});
    PodmanWorld::TearDown();
  }
  bool exists(const std::string& kind, const std::string& name) {
    return podman({kind, "exists", name}).exit_code == 0;
  }
};

TEST_F(RemoveEverythingTest, WithoutYesOnlyCountsAndWithYesRemovesTheAppsButNotANamedDataFolder) {
  own_apps({"e2e-gone"});
  podman_text({"tag", kLocalImage, kGoneImage});
  const int port = free_port();
  add_recipe("e2e-gone", fill(kGoneRecipe, {{"image", kGoneImage}, {"port", std::to_string(port)}}));
  ASSERT_TRUE(succeeded(velmo({"start", "e2e-gone"})));
  ASSERT_TRUE(exists("container", "vantro-e2e-gone-side"));

  const ProcessResult counted = velmo({"remove", "--everything"});
  ASSERT_TRUE(succeeded(counted));
  EXPECT_EQ(counted.out,
            "This removes for good: 2 containers and 2 data volumes with everything saved in the apps.\n"
            "Back up what you want to keep first: velmo backup <app>\n"
            "To go ahead: velmo remove --everything --yes\n");
  EXPECT_EQ(inspect("vantro-e2e-gone", "{{.State.Status}}"), "running");
  EXPECT_EQ(inspect("vantro-e2e-gone-side", "{{.State.Status}}"), "running");
  EXPECT_TRUE(exists("volume", "vantro-e2e-gone-data"));
  EXPECT_TRUE(fs::exists(marker("e2e-gone")));

  const ProcessResult removed = velmo({"remove", "--everything", "--yes"});
  ASSERT_TRUE(succeeded(removed));
  EXPECT_EQ(removed.out,
            "The data folder " + home.string() + " was named with VELMO_HOME, so it is left for you to delete.\n"
            "Every app and its data are removed. Uninstall the Velmo, and Podman if nothing else needs it, the way "
            "you installed them.\n");
  EXPECT_FALSE(exists("container", "vantro-e2e-gone"));
  EXPECT_FALSE(exists("container", "vantro-e2e-gone-side"));
  EXPECT_FALSE(exists("volume", "vantro-e2e-gone-data"));
  EXPECT_FALSE(exists("volume", "vantro-e2e-gone-side"));
  EXPECT_FALSE(exists("network", "vantro-e2e-gone"));
  EXPECT_FALSE(exists("network", "vantro-e2e-gone_default"));
  EXPECT_FALSE(exists("image", kGoneImage));
  EXPECT_TRUE(exists("image", kLocalImage));
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_TRUE(fs::exists(home / "recipes" / "e2e-gone.yaml"));
}

}  // namespace
}  // namespace velmo::testing
