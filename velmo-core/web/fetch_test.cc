/*
 * Checks the address rule, the exact curl command, and how each way a run can end becomes a text
 * or a message. No process starts and no network is used: a fake runner holds scripted replies and
 * records the calls made to it. A test first scripts a reply, then calls fetch_text or
 * read_source, then looks at the result and often at the recorded calls. Expected messages are
 * spelled out in full here, so a change of wording in the fetch code has to be repeated in these
 * tests.
 */
#include "web/fetch.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using testing::FakeRunner;
using testing::FakeWorld;
using testing::TempFolder;

// The one message for a refused address, whatever rule it broke. The address is quoted back
// unchanged, even when it holds control characters.
std::string address_message(const std::string& address) {
  return "\"" + address +
         "\" is not an address the Velmo fetches. It starts with \"https://\"; plain \"http://\" is taken "
         "from this computer only (127.0.0.1 or localhost).";
}

TEST(FetchAddress, FollowsTheAddressRule) {
  // The base is 20 bytes long, so 280 more letters make an address of exactly 300 bytes and 281
  // make one of 301.
  const std::string base = "https://example.org/";
  struct Case {
    std::string address;
    bool passes;
  };
  const Case cases[] = {
      {"https://example.org/shelf.yaml", true},
      {base + std::string(300 - base.size(), 'a'), true},   // 300 bytes
      {base + std::string(301 - base.size(), 'a'), false},  // 301 bytes
      {"https://", false},
      {"https:///path", false},
      {"https://?q", false},
      {"https://#top", false},
      {"https://-example.org/", false},
      {"https://ex-ample.org/", true},
      {"https://user@example.org/", false},
      {"https://example.org/a@b", true},
      {"https://example.org?who=a@b", true},
      {"https://example.org", true},
      {"HTTPS://example.org/", false},
      {"Https://example.org/", false},
      {"ftp://example.org/", false},
      {"example.org/recipe.yaml", false},
      {"http://example.org/", false},
      {"http://localhost", true},
      {"http://localhost:8080", true},
      {"http://localhost/recipe.yaml", true},
      {"http://127.0.0.1:45678/a/b.yaml", true},
      {"http://127.0.0.1", true},
      {"http://localhost.example.org/", false},
      {"http://localhostx/", false},
      {"http://127.0.0.10/", false},
      {"http://127.0.0.1@example.org/", false},
      {"http://user@localhost/", false},
      {"http://localhost:@example.org/", false},  // "localhost" would be a user name
      {"http://127.0.0.1:80@example.org/", false},
      {"http://localhost/@example.org", true},
      {"http://localhost:8080?who=a@b", true},
      {"HTTP://localhost/", false},
      {"https://example.org/a b", false},
      {"https://example.org/a\tb", false},
      {"https://example.org/{id}", false},
      {"https://example.org/}", false},
      {"https://example.org/caf\u00e9", false},
      {"https://exampl\u00e9.org/", false},
      {"https://example.org/\x7f", false},
      {"https://example.org/\"", false},
      {"https://example.org/'", false},
      {"https://example.org/\\", false},
      {"https://example.org/<", false},
      {"https://example.org/>", false},
      {"https://example.org/`", false},
      {"https://example.org/|", false},
      {"https://example.org/^", false},
      {"https://example.org/~a%20b!$&()*+,;=", true},
  };
  for (const Case& c : cases) {
    Outcome outcome = check_fetch_address(c.address);
    // The address is printed on failure because the rows have no names of their own.
    EXPECT_EQ(outcome.ok(), c.passes) << c.address;
    if (!outcome.ok()) {
      EXPECT_EQ(outcome.message(), address_message(c.address));
    }
  }
}

// Telling a web address from a file name needs the full "://" and lower case; "httpsfile.yaml" and
// "http:/x" stay file names.
TEST(FetchAddress, KnowsWebAddressesAndHosts) {
  EXPECT_TRUE(is_web_address("https://x"));
  EXPECT_TRUE(is_web_address("http://x"));
  EXPECT_FALSE(is_web_address("httpsfile.yaml"));
  EXPECT_FALSE(is_web_address("http:/x"));
  EXPECT_FALSE(is_web_address("HTTPS://x"));
  EXPECT_EQ(https_host("https://velmo.example/shelf/shelf.yaml"), "velmo.example");
  // A port counts as part of the host text, and the "?" ends it even without a "/" before it.
  EXPECT_EQ(https_host("https://velmo.example:8443?x"), "velmo.example:8443");
  EXPECT_EQ(https_host("https://velmo.example"), "velmo.example");
  EXPECT_EQ(https_host("http://localhost/"), "");
}

// Gives each test a context whose runner is the fake one in world. The context is built from
// folder and world, so it is declared after them.
class FetchText : public ::testing::Test {
 protected:
  TempFolder folder;
  FakeWorld world;
  CoreContext context = world.context(folder.path());

  static std::string line(const std::string& address) {
    return "curl -q --globoff --fail --silent --show-error --location --max-redirs 3 --proto =https --proto-redir =https "
           "--max-filesize 65536 --max-time 20 -- " +
           address;
  }
};

TEST_F(FetchText, RunsCurlWithTheFixedArgumentsAndGivesItsOutput) {
  const std::string address = "https://example.org/n.yaml";
  world.runner.reply(line(address), "x-velmo: {}\n");
  Result<std::string> text = fetch_text(context, address);
  ASSERT_TRUE(text.ok()) << text.message();
  EXPECT_EQ(*text, "x-velmo: {}\n");
  const auto calls = world.runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "curl");
  // The order matters as well as the content: curl heeds "-q" only as the first argument, and "--"
  // must stand directly before the address.
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{"-q", "--globoff", "--fail", "--silent", "--show-error", "--location", "--max-redirs", "3",
                                      "--proto", "=https", "--proto-redir", "=https", "--max-filesize", "65536",
                                      "--max-time", "20", "--", address}));
  // The runner waits 30 seconds while curl is told to stop after 20, so a slow fetch normally ends
  // with curl's own error line before the runner steps in.
  EXPECT_EQ(calls[0].time_limit, std::chrono::seconds(30));
  EXPECT_FALSE(calls[0].attached);
  // An answer that does not announce its length is cut off as it streams, not afterwards.
  EXPECT_EQ(calls[0].output_limit, 65536u);
  EXPECT_TRUE(calls[0].stoppable);
}

TEST_F(FetchText, AllowsPlainHttpOnlyForLocalAddresses) {
  const std::string address = "http://127.0.0.1:8080/n.yaml";
  FakeRunner::Reply reply;
  // Success has to be scripted as exit code 0, because a reply without a code counts as a failed
  // run.
  reply.output.exit_code = 0;
  // The reply is given for any curl call, since line() would not match the arguments of a plain
  // HTTP address.
  world.runner.always("curl", reply);
  ASSERT_TRUE(fetch_text(context, address).ok());
  const auto calls = world.runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Index 9 is the value after "--proto" and index 11 the value after "--proto-redir". A local
  // address widens the first and leaves the second as it is.
  EXPECT_EQ(calls[0].arguments[9], "=http,https");
  EXPECT_EQ(calls[0].arguments[11], "=https");  // a redirect never goes back to plain http
}

TEST_F(FetchText, RefusesABadAddressBeforeCurlRuns) {
  Result<std::string> text = fetch_text(context, "https://example.org/a b");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.message(), address_message("https://example.org/a b"));
  // An empty call list shows that the address check comes before the program is started.
  EXPECT_TRUE(world.runner.calls().empty());
}

// Each row scripts one ending of the same fetch and names the exact message expected for it. A run
// error from the runner and a failing exit code from curl take different forms: the first puts its
// reason in brackets, the second quotes what curl said.
TEST_F(FetchText, MapsEveryOutcomeOfTheRun) {
  const std::string address = "https://example.org/n.yaml";
  struct Case {
    const char* what;
    // The script receives the runner of its own case, so a row cannot change the fixture's runner
    // by accident.
    std::function<void(FakeRunner&)> script;
    std::string expected;  // "" for success
  };
  const Case cases[] = {
      {"curl missing", [&](FakeRunner& r) { r.reply_error(line(address), RunError::program_not_found()); },
       "The program \"curl\" is not on this computer; the Velmo fetches with it. Download the file in your "
       "browser and add it from there."},
      {"time passed", [&](FakeRunner& r) { r.reply_error(line(address), RunError::no_answer_in_time()); },
       address + " could not be fetched (no answer in time)."},
      {"start failed", [&](FakeRunner& r) { r.reply_error(line(address), RunError::failed("Permission denied")); },
       address + " could not be fetched (Permission denied)."},
      {"curl failed",
       [&](FakeRunner& r) {
         // The quoted line is the first one that is not blank, with spaces and line ends trimmed:
         // the leading "\r\n" and two spaces go, and "more" is left out. The "partial" output is
         // dropped because the exit code is 22.
         r.reply(line(address), "partial", 22, "\r\n  curl: (22) The requested URL returned error: 404\r\nmore\n");
       },
       address + " could not be fetched.\n    It said: curl: (22) The requested URL returned error: 404"},
      {"curl failed silently", [&](FakeRunner& r) { r.reply(line(address), "", 6, "  \n"); },
       address + " could not be fetched."},
      {"exactly the limit", [&](FakeRunner& r) { r.reply(line(address), std::string(65536, 'a')); }, ""},
      {"one byte more", [&](FakeRunner& r) { r.reply(line(address), std::string(65537, 'a')); },
       address + " is too large to be a recipe."},
      {"ended for writing too much", [&](FakeRunner& r) { r.reply_error(line(address), RunError::output_too_large()); },
       address + " is too large to be a recipe."},
      {"stopped", [&](FakeRunner& r) { r.reply_error(line(address), RunError::stopped()); },
       address + " could not be fetched (stopped)."},
  };
  for (const Case& c : cases) {
    // A fresh world for each row keeps replies scripted for the same command line from meeting
    // each other.
    FakeWorld fresh;
    CoreContext fresh_context = fresh.context(folder.path());
    c.script(fresh.runner);
    Result<std::string> text = fetch_text(fresh_context, address);
    // An empty expected text marks the one row that must succeed, the answer of exactly 65536
    // bytes.
    if (c.expected.empty()) {
      EXPECT_TRUE(text.ok()) << c.what << ": " << text.message();
    } else {
      ASSERT_FALSE(text.ok()) << c.what;
      EXPECT_EQ(text.message(), c.expected) << c.what;
    }
  }
}

TEST_F(FetchText, TreatsAChildEndedBySignalAsAFailure) {
  const std::string address = "https://example.org/n.yaml";
  FakeRunner::Reply reply;
  // No exit code stands for a child that did not exit by itself. The output it had already written
  // must not pass for a complete recipe, and with nothing on the error output the message has no
  // "It said" part.
  reply.output.exit_code = std::nullopt;
  reply.output.stdout_text = "half";
  world.runner.always("curl", reply);
  Result<std::string> text = fetch_text(context, address);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.message(), address + " could not be fetched.");
}

// Covers the choice read_source makes between web and file, which rests on the start of the text
// and not on whether such a file exists.
TEST_F(FetchText, ReadSourceFetchesAddressesAndReadsFiles) {
  world.runner.reply(line("https://example.org/n.yaml"), "from the web");
  Result<std::string> fetched = read_source(context, "https://example.org/n.yaml");
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(*fetched, "from the web");

  // A name that only starts with "http" is a file name.
  const std::string file = folder.write("httpnotes.yaml", "from a file").string();
  Result<std::string> read = read_source(context, file);
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(*read, "from a file");

  // A refused web address stays a web address: it gets the address message and is not tried as a
  // file name.
  Result<std::string> local = read_source(context, "http://example.org/n.yaml");
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.message(), address_message("http://example.org/n.yaml"));
}

// The file branch has the same 65536-byte limit as a fetch, with the same message for a larger
// text.
TEST_F(FetchText, ReadSourceRefusesMissingLargeAndInvalidFiles) {
  const std::string missing = (folder.path() / "none.yaml").string();
  const std::string exact = folder.write("exact.yaml", std::string(65536, 'a')).string();
  const std::string large = folder.write("large.yaml", std::string(65537, 'a')).string();
  // The byte 0xff cannot occur in UTF-8, so this file fails on its content although it is small
  // and readable.
  const std::string invalid = folder.write("invalid.yaml", "name: \xff\n").string();
  const std::string directory = folder.path().string();

  EXPECT_EQ(read_source(context, missing).message(), missing + " could not be read: No such file or directory");
  EXPECT_TRUE(read_source(context, exact).ok());
  EXPECT_EQ(read_source(context, large).message(), large + " is too large to be a recipe.");
  EXPECT_EQ(read_source(context, invalid).message(),
            invalid + " could not be read: stream did not contain valid UTF-8");
  // For a folder just the failure is checked, not the wording.
  EXPECT_FALSE(read_source(context, directory).ok());
  // None of the file names led to a curl call.
  EXPECT_TRUE(world.runner.calls().empty());
}

}  // namespace
}  // namespace velmo
