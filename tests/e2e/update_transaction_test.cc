// Updates on the real Podman: a new version that ends at once (after writing into the data
// volume) and one that never answers go back by themselves to the old version, which then
// answers with its data as it was; an update that answers is undone by velmo rollback.
#include <gtest/gtest.h>

#include "e2e/podman_world.h"
#include "support/free_port.h"

namespace velmo::testing {
namespace {

class UpdateTransactionTest : public PodmanWorld {
 protected:
  // The app's recipe with its container's program replaced (a new version of it).
  std::string version_with(const std::string& shell) {
    std::string text = simple_recipe("e2u", "E2U", port, kLocalImage);
    const std::string image = "    image: " + kLocalImage + "\n";
    text.replace(text.find(image), image.size(),
                 image + "    command:\n      - /bin/sh\n      - -c\n      - " + shell + "\n");
    text.replace(text.find("format: 1"), 9, "format: 2");
    return text;
  }
  std::string data_file(const std::string& name) {
    return trimmed(podman({"exec", "vantro-e2u", "cat", "/data/" + name}).out);
  }
  void expect_old_version_with_its_data() {
    EXPECT_TRUE(contains(list_output(), list_line("e2u", "ready", port)));
    EXPECT_EQ(data_file("file"), "kept");
    EXPECT_EQ(data_file("new-file"), "");
    EXPECT_FALSE(container_exists("vantro-e2u.previous"));
    EXPECT_NE(podman({"volume", "exists", "vantro-e2u-data.previous"}).exit_code, 0);
  }

  const int port = free_port();
};

TEST_F(UpdateTransactionTest, AFailedUpdateGoesBackAndRollbackUndoesOneThatAnswered) {
  own_apps({"e2u"});
  const std::string first = simple_recipe("e2u", "E2U", port, kLocalImage);
  add_recipe("e2u", first);
  ASSERT_TRUE(succeeded(velmo({"start", "e2u"})));
  podman_text({"exec", "vantro-e2u", "sh", "-c", "echo kept > /data/file"});

  struct Case {
    const char* name;
    std::string shell;
    std::string wait_seconds;  // empty: the whole wait, whose first look at the containers comes after 8 s
    std::string reason;
  };
  const Case cases[] = {
      {"ends at once, after writing into the volume",
       "echo broken > /data/file; echo new > /data/new-file; exit 3", "",
       "E2U stopped right after it was started. See: velmo logs e2u"},
      {"never answers", "exec sleep 600", "5",
       "E2U was started but did not answer on http://127.0.0.1:" + std::to_string(port) +
           "/health within 5 seconds. See: velmo logs e2u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_recipe("e2u", version_with(c.shell));
    velmo_variables["VELMO_READY_SECONDS"] = c.wait_seconds;
    const ProcessResult updated = velmo({"start", "e2u"});
    std::string calls;
    for (const std::string& call : podman_calls()) calls += call + "\n";
    EXPECT_EQ(updated.exit_code, 1) << updated.out;
    EXPECT_EQ(updated.err, "velmo: The update of E2U failed: " + c.reason +
                               "\nE2U runs as before, in its previous version. \"velmo start e2u\" tries the update "
                               "again.\n") << updated.out << calls;
    EXPECT_TRUE(contains(updated.out, "Putting back the data of vantro-e2u-data ...\n")) << updated.out;
    expect_old_version_with_its_data();
  }

  // A new version that answers, then back to the one before, recipe and data included.
  add_recipe("e2u", version_with("echo second > /data/file; exec /bin/sh /init"));
  const ProcessResult updated = velmo({"start", "e2u"});
  ASSERT_TRUE(succeeded(updated));
  EXPECT_TRUE(contains(updated.out, "E2U is updated. Its previous version is kept and takes ")) << updated.out;
  EXPECT_TRUE(container_exists("vantro-e2u.previous"));
  EXPECT_EQ(data_file("file"), "second");

  const ProcessResult back = velmo({"rollback", "e2u"});
  ASSERT_TRUE(succeeded(back));
  EXPECT_TRUE(contains(back.out, "E2U is back at its previous version, with its settings and data as they were before "
                                 "the update. Its previous recipe is back too.\n")) << back.out;
  EXPECT_EQ(read_text(home / "recipes/e2u.yaml"), first);
  expect_old_version_with_its_data();
  const ProcessResult again = velmo({"start", "e2u"});
  ASSERT_TRUE(succeeded(again));
  EXPECT_EQ(again.out, waited_lines("E2U", port));
}

}  // namespace
}  // namespace velmo::testing
