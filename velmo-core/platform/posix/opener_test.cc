// The address opener with a scripted xdg-open found on PATH.
#include "platform/opener.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// The opener is looked up on this process's PATH, which the fixture sets for one test.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  void use_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  // Polls for an outside process; the opener does not wait for it, so neither can the test.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }

  TempFolder temp;
  std::string saved_path_;
};

TEST_F(OpenerTest, StartsXdgOpenWithTheAddressOnNullStreamsAndReapsIt) {
  const std::filesystem::path seen = temp.path() / "seen";
  write_script(temp.path() / "bin/xdg-open",
               "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
               "{ printf '%s\\n' \"$@\" \"$streams\" $$; } > '" + seen.string() + ".tmp'\n"
               "mv '" + seen.string() + ".tmp' '" + seen.string() + "'\n");
  use_path((temp.path() / "bin").string() + ":" + saved_path_);

  const Outcome opened = open_address("http://127.0.0.1:8080/a b?x=1");
  ASSERT_TRUE(opened.ok()) << opened.message();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(seen); }));

  const std::vector<std::string> lines = split_lines(read_text(seen));
  ASSERT_EQ(lines.size(), 5u) << read_text(seen);
  EXPECT_EQ(lines[0], "http://127.0.0.1:8080/a b?x=1");
  EXPECT_EQ(lines[1], "/dev/null");
  EXPECT_EQ(lines[2], "/dev/null");
  EXPECT_EQ(lines[3], "/dev/null");
  // A zombie keeps its /proc entry until it is reaped.
  const std::string proc_entry = "/proc/" + lines[4];
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(proc_entry); }))
      << "the opener was left a zombie";
}

TEST_F(OpenerTest, AMissingOpenerIsToldApart) {
  use_path((temp.path() / "empty").string());
  const Outcome opened = open_address("http://127.0.0.1:8080/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.message(), kNoAddressOpener);
  EXPECT_EQ(opened.kind(), FailureKind::ProgramNotFound);
}

}  // namespace
}  // namespace velmo::testing
