/*
 * Each call parses its words into Options, then loops over one GET per hop, checking scheme and
 * host before any socket is opened. The hop's result lands in an Answer, from which the loop
 * either takes the next address or stops. Only the last answer is held against the error and size
 * limits, and its body is written out after those checks, so a failed call leaves standard output
 * and the output file untouched. Failures pass through one helper that prints the message and
 * hands back the exit code.
 */
#include "helpers/loopback_curl.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>

#include "platform/paths.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace velmo::testing {

namespace {

struct Options {
  bool fail_on_error = false;
  bool follow = false;
  int max_redirects = 50;
  std::string protocols = "=http,https";
  std::string redirect_protocols = "=http,https";
  // Empty means no limit, which keeps a limit of 0 bytes distinct from none.
  std::optional<std::uint64_t> max_bytes;
  // 0 sets no receive timeout.
  int max_seconds = 0;
  std::optional<std::string> output;
  std::string address;
};

Options read_options(const std::vector<std::string>& words) {
  Options options;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool has_value = i + 1 < words.size();
    // The word after "--" is taken as the address even if it begins with a dash, and everything
    // behind it is ignored.
    if (word == "--") {
      if (has_value) options.address = words[i + 1];
      break;
    }
    // An option that needs a value but comes last fails its has_value test and falls through the
    // whole chain. Its leading dash then keeps it from being taken for the address, as with an
    // unknown option. Of several bare words the last one wins.
    if (word == "--fail") options.fail_on_error = true;
    else if (word == "--location") options.follow = true;
    else if (word == "--max-redirs" && has_value) options.max_redirects = std::stoi(words[++i]);
    else if (word == "--proto" && has_value) options.protocols = words[++i];
    else if (word == "--proto-redir" && has_value) options.redirect_protocols = words[++i];
    else if (word == "--max-filesize" && has_value) options.max_bytes = std::stoull(words[++i]);
    else if (word == "--max-time" && has_value) options.max_seconds = std::stoi(words[++i]);
    else if (word == "--output" && has_value) options.output = words[++i];
    else if (!word.starts_with("-")) options.address = word;
  }
  return options;
}

// "=http,https" allows both; "=https" only https.
bool allows(const std::string& protocols, std::string_view scheme) {
  std::string_view list = protocols;
  if (list.starts_with("=")) list.remove_prefix(1);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Whole names are compared, so "http" does not match the entry "https". For the last entry
    // comma is npos and substr takes all that is left.
    if (list.substr(0, comma) == scheme) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Returns the code it was given, so a caller can report and leave in one return statement.
int said(int code, const std::string& text) {
  const std::string line = "curl: (" + std::to_string(code) + ") " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return code;
}

struct Answer {
  int status = 0;
  std::optional<std::uint64_t> length;
  std::string location;
  std::string body;
};

std::string header_value(const std::string& head, std::string_view name) {
  // Starting at the first line end skips the status line. at always points at the line break
  // before the header being read, hence the + 2.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end - at - 2);
    const std::size_t colon = line.find(':');
    if (colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) {
        // Header names are case-insensitive. The casts matter because tolower is undefined for
        // negative char values.
        same = same && std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    at = end;
  }
  return {};
}

// One GET over a fresh connection, read until the server closes it. Gives curl's exit code
// when it fails (7: no connection, 28: the time passed, 8: no HTTP answer).
int get(std::uint16_t port, const std::string& host, const std::string& target, int max_seconds, Answer& answer) {
#if defined(_WIN32)
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  using Socket = SOCKET;
  const auto close_it = [](Socket s) { closesocket(s); };
  const Socket none = INVALID_SOCKET;
#else
  using Socket = int;
  const auto close_it = [](Socket s) { ::close(s); };
  const Socket none = -1;
#endif
  const Socket connection = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connection == none) return said(7, "Failed to connect to " + host + " port " + std::to_string(port));
  if (max_seconds > 0) {
#if defined(_WIN32)
    // Winsock takes this timeout as a DWORD of milliseconds, POSIX as a timeval.
    const DWORD limit = static_cast<DWORD>(max_seconds) * 1000;
#else
    const timeval limit{max_seconds, 0};
#endif
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  }
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_port = htons(port);
  // The connection goes to loopback whatever host says; host only fills the Host header and the
  // messages.
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(connection, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0) {
    close_it(connection);
    return said(7, "Failed to connect to " + host + " port " + std::to_string(port) + ": Connection refused");
  }
  // "Connection: close" is what ends the receive loop below: a server keeping the connection alive
  // would leave recv waiting.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                              "\r\nUser-Agent: curl\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  ::send(connection, request.data(), static_cast<int>(request.size()), 0);
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds > 0 ? max_seconds : 3600);
  char buffer[65536];
  while (true) {
    const auto got = ::recv(connection, buffer, sizeof buffer, 0);
    // A closed connection, an error and a receive timeout all end the loop here; the deadline
    // check after it picks out the timeout.
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close_it(connection);
  if (std::chrono::steady_clock::now() >= deadline) return said(28, "Operation timed out");
  const std::size_t head_end = bytes.find("\r\n\r\n");
  if (!bytes.starts_with("HTTP/") || head_end == std::string::npos) return said(8, "Weird server reply");
  const std::string head = bytes.substr(0, head_end);
  const std::size_t space = head.find(' ');
  // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give 404.
  answer.status = std::stoi(head.substr(space + 1, 3));
  const std::string length = header_value(head, "Content-Length");
  if (!length.empty()) answer.length = std::stoull(length);
  answer.location = header_value(head, "Location");
  answer.body = bytes.substr(head_end + 4);
  // Bytes beyond the declared length are dropped; a shorter body is kept as it came.
  if (answer.length && answer.body.size() > *answer.length) answer.body.resize(*answer.length);
  return 0;
}

}  // namespace

int loopback_curl(const std::vector<std::string>& arguments) {
  const Options options = read_options(arguments);
  std::string address = options.address;
  Answer answer;
  for (int redirects = 0;; ++redirects) {
    const std::size_t scheme_end = address.find("://");
    const std::string scheme = scheme_end == std::string::npos ? "http" : address.substr(0, scheme_end);
    // The first address is held to --proto, each redirect target to --proto-redir, so a redirect
    // can be refused for a scheme the first request could use.
    const std::string& allowed = redirects == 0 ? options.protocols : options.redirect_protocols;
    if (!allows(allowed, scheme)) return said(1, "Protocol \"" + scheme + "\" not supported or disabled in libcurl");
    // Reached by a scheme the options allow, such as https, which get cannot speak.
    if (scheme != "http") return said(1, "Protocol \"" + scheme + "\" not supported by the test's curl");
    const std::string rest = address.substr(scheme_end + 3);
    const std::string authority = rest.substr(0, rest.find('/'));
    const std::string target = authority.size() < rest.size() ? rest.substr(authority.size()) : "/";
    const std::size_t colon = authority.find(':');
    const std::string host = authority.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost") return said(6, "Could not resolve host: " + host);
    const auto port = static_cast<std::uint16_t>(colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1)));
    // get sets length only when the header is present, so a redirect's length would otherwise
    // carry over to the next answer.
    answer = Answer{};
    if (const int failed = get(port, host, target, options.max_seconds, answer)) return failed;
    if (!options.follow || answer.status < 300 || answer.status > 399 || answer.location.empty()) break;
    // With a limit of 2, two redirects are followed and a third gives 47; with 0 the first one
    // does.
    if (redirects == options.max_redirects) {
      return said(47, "Maximum (" + std::to_string(options.max_redirects) + ") redirects followed");
    }
    address = answer.location.starts_with("/") ? scheme + "://" + authority + answer.location : answer.location;
  }
  if (options.fail_on_error && answer.status >= 400) {
    return said(22, "The requested URL returned error: " + std::to_string(answer.status));
  }
  // The declared length counts before the received size: a Content-Length of 5000 fails a limit of
  // 4096 even if fewer bytes arrived.
  if (options.max_bytes && (answer.length.value_or(answer.body.size()) > *options.max_bytes)) {
    return said(63, "Maximum file size exceeded");
  }
  if (options.output) {
    std::ofstream out(path_from_text(*options.output), std::ios::binary | std::ios::trunc);
    out << answer.body;
    // A file that could not be opened also leaves the stream failed, so it ends here too.
    if (!out) return said(23, "Failure writing output to destination");
  } else {
    std::fwrite(answer.body.data(), 1, answer.body.size(), stdout);
  }
  return 0;
}

}  // namespace velmo::testing
