// The readiness probe against a loopback server, and its reading of the first bytes.
#include "platform/probe.h"

#include <gtest/gtest.h>

#include "support/delayed_stop.h"
#include "support/http_server.h"
#include "support/sockets.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// These cases call the parser directly, without a socket. In "HTTP/1.1 +20" bytes 9 to 11 are
// "+20", which reads as 20. "HTTP/1.9 000" counts as answered with status 0, so a zero status
// alone does not mean that no answer came.
TEST(ParseProbeAnswer, TakesTheStatusOfAnHttp1StatusLine) {
  struct Case {
    std::string first_bytes;
    bool answered;
    std::uint16_t status;
  } cases[] = {
      {"HTTP/1.1 200", true, 200},
      {"HTTP/1.0 503", true, 503},
      {"HTTP/1.1 +20", true, 20},
      {"HTTP/1.9 000", true, 0},
      {"HTTP/1.1 20", false, 0},     // cut off: fewer than twelve bytes
      {"HTTP/1.1  20", false, 0},    // a space is not a digit
      {"HTTP/1.1 2x0", false, 0},
      {"HTTP/2 200 O", false, 0},
      {"http/1.1 200", false, 0},
      {"HTTP/1.\xff 200", false, 0},  // not UTF-8
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_bytes);
    const ProbeAnswer answer = parse_probe_answer(c.first_bytes);
    EXPECT_EQ(answer.answered, c.answered);
    if (c.answered) {
      EXPECT_EQ(answer.status, c.status);
    }
  }
}

TEST(ProbeAddress, AnswersWithTheStatusTheServerSent) {
  HttpServer server;
  struct Case {
    std::string answer;
    bool answered;
    std::uint16_t status;
  } cases[] = {
      {"HTTP/1.0 204 No Content\r\n\r\n", true, 204},
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: /login\r\n\r\n", true, 301},
      {http_response(200, std::string(1 << 20, 'x')), true, 200},  // the rest is never read
      {"HTTP/2 200\r\n\r\n", false, 0},
      {"SSH-2.0-OpenSSH_9.2\r\n", false, 0},
      {"HTTP/1.1 20", false, 0},  // shorter than twelve bytes, then the end
      {"", false, 0},             // closed without a word
  };
  // One server serves the whole table, so each case gets a path of its own, /case0, /case1 and so
  // on, and no reply stands in for another.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Cut to 40 characters, since one answer carries a body of a megabyte that would flood a
    // failure message.
    SCOPED_TRACE(c.answer.substr(0, 40));
    const std::string path = "/case" + std::to_string(i);
    server.on(path, c.answer);
    const ProbeAnswer answer = probe_address(server.port(), path);
    EXPECT_EQ(answer.answered, c.answered);
    if (c.answered) {
      EXPECT_EQ(answer.status, c.status);
    }
  }
}

TEST(ProbeAddress, SendsExactlyItsRequest) {
  HttpServer server;
  server.on("/api/version", "HTTP/1.1 200 OK\r\n\r\n");
  // The reply is registered without a query but asked for with one. The raw request below must
  // keep the query and leave %20 undecoded.
  const ProbeAnswer answer = probe_address(server.port(), "/api/version?probe=1&x=%20");
  EXPECT_TRUE(answer.answered);

  const std::vector<HttpRequest> requests = server.requests();
  // An assertion rather than an expectation: with no request recorded, requests[0] would read past
  // the end.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw, "GET /api/version?probe=1&x=%20 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(server.port()) +
                                 "\r\nUser-Agent: velmo\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(ProbeAddress, NothingListeningIsNoAnswer) {
  // A bound socket that does not listen holds the port, and the system refuses connections.
  const BoundPort holder;
  // Port 0 would mean that no port is held, and the refusal below would then prove nothing.
  ASSERT_NE(holder.port(), 0);
  EXPECT_FALSE(probe_address(holder.port(), "/").answered);
}

TEST(ProbeAddress, AServerThatSaysNothingIsNoAnswerAfterTheReadTimeOut) {
  HttpServer server;
  server.on("/", HttpReply::nothing());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_address(server.port(), "/").answered);
  // The read limit is 3 s; the bound sits 100 ms below it to allow for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
  // One recorded request shows that the connection was made and the wait was for the answer, and
  // that the probe did not try again.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The server never answers, so without the stop the probe would end only at its 3 s read limit,
// about 2.7 s after the request made at 300 ms. A bound of 1 s after the request therefore tells
// the stop from the time-out.
TEST(ProbeAddress, AStopRequestEndsTheWaitForAnAnswer) {
  HttpServer server;
  server.on("/", HttpReply::nothing());
  std::stop_source stop;
  DelayedStop request(stop, 300ms);
  EXPECT_FALSE(probe_address(server.port(), "/", stop.get_token()).answered);
  EXPECT_LT(request.since_request(), 1s);
}

}  // namespace
}  // namespace velmo::testing
