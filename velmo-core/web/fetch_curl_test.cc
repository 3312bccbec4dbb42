// fetch_text with curl and the system runner, against a loopback server (under wine, with
// the test's stand-in for curl).
#include <gtest/gtest.h>

#include "platform/system_runner.h"
#include "support/fakes.h"
#include "support/http_server.h"
#include "support/temp_folder.h"
#include "support/curl_stand_in.h"
#include "web/fetch.h"

namespace velmo {
namespace {

using testing::CurlStandIn;
using testing::FakeWorld;
using testing::http_response;
using testing::HttpServer;
using testing::TempFolder;

// Gives fetch_text a real SystemRunner inside an otherwise fake context. The context is built from
// home and world and points to runner, so those three have to be declared before it: members are
// initialised in the order they stand.
class FetchWithCurl : public ::testing::Test {
 protected:
  TempFolder home;
  FakeWorld world;
  SystemRunner runner{false};
  CoreContext context = [this] {
    CoreContext made = world.context(home.path());
    made.runner = &runner;
    return made;
  }();
  HttpServer server;
  CurlStandIn curl;
};

TEST_F(FetchWithCurl, GivesTheBodyOfA200) {
  server.on("/shelf.yaml", http_response(200, "shelf: 1\n"));
  Result<std::string> text = fetch_text(context, server.address("/shelf.yaml"));
  ASSERT_TRUE(text.ok()) << text.message();
  EXPECT_EQ(*text, "shelf: 1\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
}

TEST_F(FetchWithCurl, QuotesCurlsOwnLineForA404) {
  // Nothing is registered at this path, so the server answers 404, which "--fail" turns into
  // curl's error 22.
  const std::string address = server.address("/missing.yaml");
  Result<std::string> text = fetch_text(context, address);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.message(),
            address + " could not be fetched.\n    It said: curl: (22) The requested URL returned error: 404");
}

TEST_F(FetchWithCurl, TakesExactlyTheLimitAndNoMore) {
  server.on("/exact", http_response(200, std::string(65536, 'a')));
  server.on("/over", http_response(200, std::string(65537, 'a')));
  // Without a length curl cannot refuse the answer up front; Velmo refuses it afterwards.
  server.on("/over-unsized", "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + std::string(65537, 'a'));

  Result<std::string> exact = fetch_text(context, server.address("/exact"));
  ASSERT_TRUE(exact.ok()) << exact.message();
  EXPECT_EQ(exact->size(), 65536u);

  // Error 63 comes from "--max-filesize": one byte over the limit is enough for curl to refuse the
  // answer.
  Result<std::string> over = fetch_text(context, server.address("/over"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.message(), server.address("/over") + " could not be fetched.\n    It said: curl: (63) Maximum file "
                                                      "size exceeded");

  Result<std::string> unsized = fetch_text(context, server.address("/over-unsized"));
  ASSERT_FALSE(unsized.ok());
  // Either message is right. A curl that counts the bytes as they arrive stops with 63 itself;
  // otherwise the limit set in fetch_text gives the recipe message.
  EXPECT_TRUE(unsized.message() == server.address("/over-unsized") + " is too large to be a recipe." ||
              unsized.message().find("(63)") != std::string::npos)
      << unsized.message();
}

TEST_F(FetchWithCurl, NeverFollowsARedirectToPlainHttp) {
  server.on("/moved", http_response(302, "", {{"Location", server.address("/here")}}));
  // This page exists and would answer 200, so the failure below comes from the refused redirect
  // and not from a missing page.
  server.on("/here", http_response(200, "here"));
  const std::string address = server.address("/moved");
  Result<std::string> text = fetch_text(context, address);
  ASSERT_FALSE(text.ok());
  // Only the start is compared, because curl's wording after error 1 (unsupported protocol) can
  // differ between its versions.
  EXPECT_EQ(text.message().rfind(address + " could not be fetched.\n    It said: curl: (1) ", 0), 0u)
      << text.message();
  // A single request shows that curl stopped at the 302 and did not ask for "/here".
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace velmo
