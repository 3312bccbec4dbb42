/*
 * Feeds whole HTTP answers, written out as strings, to PullStreamReader and checks the outcome,
 * the layers and the progress output. Time comes from fake clocks: Reading advances by one second
 * each time the reader looks, while the layer pacing test sets its time by hand. record and
 * chunked build the bodies, so that the same records can be sent plain or in chunks of different
 * sizes. The cases follow the answer from its status line through its records to the ways it can
 * end.
 */
#include "containers/pull_stream.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

// Names no transfer encoding, so what follows is read as plain lines.
constexpr const char* kHead = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";

// A reader whose clock moves one second on every look, so the pacing is exact however the
// bytes are grouped.
struct Reading {
  // Counted up after use, so the accepted status line sees second 0 and the first record second 1.
  int ticks = 0;
  std::vector<std::string> lines;
  // Both lambdas hold this, so a Reading has to stay where it was made: in a copy they would still
  // use the first object's ticks and lines.
  PullStreamReader reader{[this] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(ticks++); },
                          [this](const std::string& line) { lines.push_back(line); }};

  Outcome all(std::string_view bytes) {
    // The result of feed is not needed here, since finish reports a failure that feed met.
    reader.feed(bytes);
    return reader.finish();
  }
};

std::string record(const std::string& status, const std::string& id, const std::string& detail = "{}") {
  // The line feed at the end completes the record, so calls can be joined into a body. detail is
  // inserted as raw JSON and needs its own braces.
  return R"({"status":")" + status + R"(","progressDetail":)" + detail + R"(,"id":")" + id + "\"}\n";
}

TEST(PullStream, StatusLineDecidesWhetherTheApiAnswered) {
  struct Case {
    std::string bytes;
    std::optional<std::string> failure;  // none: accepted
  };
  // The accepted cases vary the white space, the line ends and the words after the status. The
  // refused ones show the two messages: a readable line is quoted back, while an empty or invalid
  // one counts as no answer.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.0 200\n\n", std::nullopt},
      {"  HTTP/1.1 \t 200   OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK", std::nullopt},  // the stream ended after the status line
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n{\"message\":\"x\"}\n",
       "Podman's API answered: HTTP/1.1 500 Internal Server Error"},
      {"HTTP/1.1 2000 OK\r\n", "Podman's API answered: HTTP/1.1 2000 OK"},
      {"HTTP/1.1\r\n", "Podman's API answered: HTTP/1.1"},
      {"", "Podman's API did not answer."},
      {"HTTP/1.1 \xff 200\r\n", "Podman's API did not answer."},
  };
  for (const Case& c : cases) {
    Reading reading;
    Outcome outcome = reading.all(c.bytes);
    if (c.failure) {
      ASSERT_FALSE(outcome.ok()) << c.bytes;
      EXPECT_EQ(outcome.message(), *c.failure) << c.bytes;
    } else {
      EXPECT_TRUE(outcome.ok()) << c.bytes << outcome.message();
    }
  }
}

TEST(PullStream, ErrorRecordsFailWithTheirTextEvenUnderStatus200) {
  struct Case {
    std::string record;
    std::string message;
  };
  // Where the expected message is the general one, the text is empty, blank or not readable as a
  // JSON string. Otherwise the first line with content is expected, trimmed and with its escapes
  // read.
  const Case cases[] = {
      {R"({"error":"manifest unknown","errorDetail":{"message":"manifest unknown"}})", "manifest unknown"},
      {R"({"status":"x", "error": "spaced"})", "the download failed"},
      {R"({"error":""})", "the download failed"},
      // Escapes are read, so the reason after an escaped quote is not lost.
      {R"({"error":"initializing source docker://n8nio/n8n:1: pinging container registry registry-1.docker.io: )"
       R"(Get \"https://registry-1.docker.io/v2/\": dial tcp: lookup registry-1.docker.io: no such host"})",
       "initializing source docker://n8nio/n8n:1: pinging container registry registry-1.docker.io: Get "
       "\"https://registry-1.docker.io/v2/\": dial tcp: lookup registry-1.docker.io: no such host"},
      {R"({"error":"\n  first line\r\nsecond line"})", "first line"},
      {R"({"error":"red \u001b[31m text\u0007"})", "red \uFFFD[31m text\uFFFD"},  // no terminal escapes
      {R"({"error":"caf\u00e9 \ud83d\ude00\ttab"})", "caf\u00e9 \U0001F600\ttab"},
      {R"({"error":"bad \q escape"})", "the download failed"},
      {R"({"error":"\n\n"})", "the download failed"},
  };
  for (const Case& c : cases) {
    Reading reading;
    // The error stands between two good records, so the test also shows that a later "Download
    // complete" does not turn the failure into success.
    Outcome outcome = reading.all(std::string(kHead) + record("Downloading", "a") + c.record + "\n" +
                                  record("Download complete", "a"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.message(), c.message);
  }
}

TEST(PullStream, LayersAddUpAsTheirRecordsCome) {
  Reading reading;
  const std::string body =
      record("Pulling fs layer", "a") + record("Already exists", "b") +
      record("Downloading", "a", R"({"current":100,"total":1000})") +
      record("Downloading", "c", R"({"current":7})") +  // total not known yet
      record("Download complete", "c") +                // becomes its current
      record("Verifying Checksum", "d") +
      record("Pull complete", "d") + "{\"status\":\"no id\"}\n" + "\n";
  ASSERT_TRUE(reading.all(kHead + body).ok());
  const std::vector<LayerProgress>& layers = reading.reader.layers();
  // Seven records name the layers a, b, c and d; the record without an id and the empty line add
  // none.
  ASSERT_EQ(layers.size(), 4u);
  EXPECT_EQ(layers[0].id, "a");
  // Layer a got no completing record, so it keeps the 100 of 1000 from its "Downloading" record.
  EXPECT_EQ(layers[0].current, 100u);
  EXPECT_EQ(layers[0].total, 1000u);
  EXPECT_TRUE(layers[0].total_known);
  EXPECT_TRUE(layers[1].total_known);
  // "Already exists" came without any size, which makes the total known and 0.
  EXPECT_EQ(layers[1].total, 0u);
  EXPECT_EQ(layers[2].current, 7u);
  EXPECT_EQ(layers[2].total, 7u);
  EXPECT_TRUE(layers[2].total_known);
  EXPECT_TRUE(layers[3].total_known);
}

TEST(PullStream, ProgressLinesComeEveryThreeSecondsOfRecords) {
  Reading reading;
  std::string body;
  // Record i reports i of 10 MiB at second i, so the lines fall on records 3, 6 and 9. The tenth
  // comes one second after the last line and writes none.
  for (int i = 1; i <= 10; ++i) {
    body += record("Downloading", "a", R"({"current":)" + std::to_string(i * 1048576) + R"(,"total":10485760})");
  }
  // Fed one byte at a time: the grouping of the bytes must not matter.
  const std::string all = kHead + body;
  for (const char c : all) reading.reader.feed(std::string_view(&c, 1));
  ASSERT_TRUE(reading.reader.finish().ok());
  // The status line is second 0; records come at seconds 1 to 10.
  EXPECT_EQ(reading.lines, (std::vector<std::string>{"Downloading: 3 MB of 10 MB (30 %) ...",
                                                     "Downloading: 6 MB of 10 MB (60 %) ...",
                                                     "Downloading: 9 MB of 10 MB (90 %) ..."}));
}

TEST(PullStream, ProgressLineShowsSoFarUntilEveryLayerKnowsItsTotal) {
  auto layer = [](std::string id, std::uint64_t current, bool known, std::uint64_t total) {
    LayerProgress l;
    l.id = std::move(id);
    l.current = current;
    l.total_known = known;
    l.total = total;
    return l;
  };
  constexpr std::uint64_t kMiB = 1048576;
  // Without layers the sum of the totals is 0, so no percentage can be formed.
  EXPECT_EQ(progress_line({}), "Downloading: 0 MB so far ...");
  // 700 * 100 / 2048 is 34.2, and the fraction is cut off.
  EXPECT_EQ(progress_line({layer("a", 700 * kMiB, true, 2048 * kMiB)}), "Downloading: 700 MB of 2.0 GB (34 %) ...");
  // One layer without a total is enough to drop the percentage for the whole image.
  EXPECT_EQ(progress_line({layer("a", 5 * kMiB, true, 9 * kMiB), layer("b", 0, false, 0)}),
            "Downloading: 5 MB so far ...");
  EXPECT_EQ(progress_line({layer("a", 0, true, 0)}), "Downloading: 0 MB so far ...");
  // The sums are 1539 of 2051 MiB: 75.04 percent, cut to 75, and shown in GB as 1.5 of 2.0.
  EXPECT_EQ(progress_line({layer("a", 3 * kMiB, true, 3 * kMiB), layer("b", 1536 * kMiB, true, 2048 * kMiB)}),
            "Downloading: 1.5 GB of 2.0 GB (75 %) ...");
}

std::string chunked(const std::string& body, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // size must be at least 1, or the loop would not advance. The last piece may be shorter than the
  // others.
  for (std::size_t at = 0; at < body.size(); at += size) {
    const std::string piece = body.substr(at, size);
    std::string length;
    // The lowest digit is found first and later ones go in front of it: 64 gives "0", then "40".
    for (std::size_t n = piece.size(); n > 0; n /= 16) length.insert(length.begin(), kHex[n % 16]);
    // The first size line also carries an extension, which the reader has to cut off before it
    // reads the number.
    out += length + (at == 0 ? ";ext=1" : "") + "\r\n" + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST(PullStream, ChunkedBodiesReadLikePlainOnesAndEndAtTheLastChunk) {
  std::string body;
  for (int i = 1; i <= 4; ++i) {
    body += record("Downloading", "a", R"({"current":)" + std::to_string(i * 1048576) + R"(,"total":4194304})");
  }
  Reading plain;
  ASSERT_TRUE(plain.all(kHead + body).ok());
  // Size 1 splits each record over many chunks, while 4096 holds the whole body in one.
  for (std::size_t size : {1u, 7u, 64u, 4096u}) {
    Reading reading;
    // The coding is spelled with a capital to show that case does not matter. The error record
    // after the last chunk would make finish fail if it were read.
    const std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunked(body, size) +
                               "{\"error\":\"after the last chunk\"}\n";
    EXPECT_FALSE(reading.reader.feed(answer));  // settled by the last chunk
    ASSERT_TRUE(reading.reader.finish().ok()) << size;
    // The clock is read for the status line and for records, not for chunk framing, so both
    // readers write at the same record.
    EXPECT_EQ(reading.lines, plain.lines);
    EXPECT_EQ(reading.reader.layers().front().current, 4194304u);
  }
}

TEST(PullStream, BrokenBodiesBreakTheDownloadOff) {
  struct Case {
    std::string answer;
    std::string message;
  };
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The first two cases put an invalid byte into a record and a header. The others give a size
  // that is not hex, three bytes more than the size 3 allows, and a size of 17 digits, one over
  // the limit.
  const Case cases[] = {
      {std::string(kHead) + "{\"status\":\"\xc3\"}\n", "The download broke off: the answer is not valid UTF-8"},
      {"HTTP/1.0 200 OK\r\nX-Bad: \xff\r\n\r\n", "The download broke off: the answer is not valid UTF-8"},
      {chunked_head + "zz\r\nabc\r\n", "The download broke off: the answer's chunks are malformed"},
      {chunked_head + "3\r\nabcdef\r\n", "The download broke off: the answer's chunks are malformed"},
      {chunked_head + "11111111111111111\r\n", "The download broke off: the answer's chunks are malformed"},
  };
  for (const Case& c : cases) {
    Reading reading;
    Outcome outcome = reading.all(c.answer);
    ASSERT_FALSE(outcome.ok()) << c.answer;
    EXPECT_EQ(outcome.message(), c.message);
  }
}

TEST(PullStream, ReadFailuresDependOnHowFarTheAnswerCame) {
  Reading before;
  // Without a line feed the status line stays pending, and read_failed does not try to interpret
  // it as finish would.
  before.reader.feed("HTTP/1.1 20");
  EXPECT_EQ(before.reader.read_failed("Connection reset by peer").message(), "Podman's API did not answer.");

  Reading after;
  after.reader.feed(std::string(kHead) + record("Downloading", "a"));
  EXPECT_EQ(after.reader.read_failed("Connection reset by peer").message(),
            "The download broke off: Connection reset by peer");
}

// A host may show the layers' numbers itself: they come at most every quarter of a second of
// records about layers, and once more when the stream ended well.
TEST(PullStream, TheLayersAreGivenAsNumbersPacedAndOnceAtTheEnd) {
  using namespace std::chrono_literals;
  // Shared by reference with the readers' clock, so setting it moves their time.
  std::chrono::milliseconds now{0};
  std::vector<std::vector<LayerProgress>> given;
  const auto reader_for = [&] {
    return PullStreamReader([&now] { return std::chrono::steady_clock::time_point{} + now; },
                            [](const std::string&) {},
                            [&given](const std::vector<LayerProgress>& layers) { given.push_back(layers); });
  };
  PullStreamReader reader = reader_for();
  reader.feed(kHead);
  reader.feed(record("Downloading", "a", R"({"current":100,"total":1000})"));  // the first one at once
  now = 100ms;
  // Withheld but still stored, which is why the next layers given show 200 for a.
  reader.feed(record("Downloading", "a", R"({"current":200,"total":1000})"));  // too soon
  now = 250ms;
  // Exactly 250 ms after the first, which is enough. Layer b reports no total and stays unknown to
  // the end.
  reader.feed(record("Downloading", "b", R"({"current":5})"));
  now = 300ms;
  // Only 50 ms after the last output, so the finished state of a first shows in what finish
  // writes.
  reader.feed(record("Download complete", "a"));
  now = 900ms;
  // Enough time has passed, but a record without an id gives no layers.
  reader.feed("{\"status\":\"Digest: sha256:00\"}\n");  // about no layer
  ASSERT_TRUE(reader.finish().ok());

  // One at 0 ms, one at 250 ms and one from finish.
  ASSERT_EQ(given.size(), 3u);
  ASSERT_EQ(given[0].size(), 1u);
  EXPECT_EQ(given[0][0].current, 100u);
  ASSERT_EQ(given[1].size(), 2u);
  EXPECT_EQ(given[1][0].current, 200u);
  EXPECT_FALSE(given[1][1].total_known);
  EXPECT_EQ(given[2][0].current, 1000u);
  EXPECT_EQ(given[2][0].total, 1000u);
  const PullProgress sums = pull_progress("app:1", given[2]);
  EXPECT_EQ(sums.image, "app:1");
  // 1000 from a and 5 from b; the unknown total of b keeps every_total_known false.
  EXPECT_EQ(sums.done, 1005u);
  EXPECT_FALSE(sums.every_total_known);

  given.clear();
  PullStreamReader failing = reader_for();
  failing.feed(std::string(kHead) + R"({"error":"denied"})" "\n");
  EXPECT_FALSE(failing.finish().ok());
  // The error settled the answer, and finish returns a failure before its last write of the
  // layers.
  EXPECT_TRUE(given.empty());
}

}  // namespace
}  // namespace velmo
