// An exported app played by this computer's Podman: its secret through a podman secret, its
// port on the loopback address only, its data in the claim's volume, which `kube down` keeps.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

class KubeExport : public PodmanWorld {
 protected:
  void TearDown() override {
    if (ready_) {
      (void)podman({"pod", "rm", "-f", "-t", "0", "vantro-e2e-kube-pod-0"});
      (void)podman({"secret", "rm", "vantro-e2e-kube"});
    }
    PodmanWorld::TearDown();
  }

  // The page, fetched from this computer; "" until something answers.
  std::string page(int port, const std::string& path) {
    const ProcessResult fetched = run_process("/usr/bin/curl", {"-fsS", "-m", "2", "http://127.0.0.1:" + std::to_string(port) + path},
                                              {{"PATH", "/usr/bin:/bin"}});
    return fetched.exit_code == 0 ? trimmed(fetched.out) : "";
  }
};

TEST_F(KubeExport, PlaysOnThisPodmanWithItsSecretAndOnTheLoopbackOnly) {
  own_apps({"e2e-kube"});
  (void)podman({"pod", "rm", "-f", "-t", "0", "vantro-e2e-kube-pod-0"});
  (void)podman({"secret", "rm", "vantro-e2e-kube"});
  const int port = free_port();
  add_recipe("e2e-kube", simple_recipe("e2e-kube", "E2E Kube", port));
  const fs::path folder = work.path() / "exported";
  const ProcessResult exported = velmo({"export", "e2e-kube", "kube", folder.string()});
  ASSERT_TRUE(succeeded(exported));
  const std::string json = (folder / "e2e-kube.podman-secret.json").string();
  const std::string yaml = (folder / "e2e-kube.kube.yaml").string();
  EXPECT_TRUE(contains(exported.out, "podman secret create vantro-e2e-kube " + json + " && podman kube play " + yaml))
      << exported.out;
  EXPECT_EQ(fs::status(json).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_EQ(podman({"secret", "create", "vantro-e2e-kube", json}).exit_code, 0);
  const ProcessResult played = podman({"kube", "play", yaml});
  ASSERT_EQ(played.exit_code, 0) << played.out << played.err;
  std::string answer;
  for (int i = 0; i < 60 && answer.empty(); ++i) {
    answer = page(port, "/health");
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(answer, "ok");

  // Podman names the pod after the deployment, and each container after the pod.
  const std::string container = "vantro-e2e-kube-pod-0-vantro-e2e-kube";
  // The secret is the app's own, from its settings file, and reaches the container's
  // environment without standing in what made the container.
  const std::string secret = setting("e2e-kube", "APP_KEY");
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(podman_text({"exec", container, "/bin/sh", "-c", "echo \"$APP_KEY\""}), secret);
  EXPECT_FALSE(contains(inspect(container, "{{json .Config.CreateCommand}}"), secret));
  const ProcessResult listening =
      run_process("/usr/bin/ss", {"-Hltn", "sport = :" + std::to_string(port)}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(listening.exit_code, 0) << listening.err;
  for (const std::string& line : lines_of(listening.out)) {
    EXPECT_TRUE(contains(line, "127.0.0.1:" + std::to_string(port))) << line;
  }
  EXPECT_FALSE(listening.out.empty());

  // The data lives in the claim's volume, beside the app's own, and outlives the pod.
  ASSERT_EQ(podman({"exec", container, "/bin/sh", "-c", "echo kept > /data/file"}).exit_code, 0);
  ASSERT_EQ(podman({"kube", "down", yaml}).exit_code, 0);
  EXPECT_EQ(podman({"volume", "exists", "vantro-e2e-kube-data-kube"}).exit_code, 0);
  EXPECT_EQ(podman_text({"run", "--rm", "-v", "vantro-e2e-kube-data-kube:/data", kLocalImage, "/bin/cat", "/data/file"}),
            "kept");
  EXPECT_TRUE(page(port, "/health").empty());
}

}  // namespace
}  // namespace velmo::testing
