/*
 * Answers HTTP requests on loopback with scripted replies. One thread accepts connections and
 * gives each a thread running serve(), which reads one request, records it, looks up its handler,
 * sends the reply and closes. Every wait on a socket or a delay also watches the read end of a
 * wake pair, so closing the write end in stop() ends them all and lets the threads be joined. The
 * mutex guards the routes, the fallback, the recorded requests, the connection list and the
 * stopped flag; handlers run outside it.
 */
#include "support/http_server.h"

#include <stdexcept>

#include "base/text.h"
#include "support/sockets.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// 1,048,576 bytes. The size is tested before a read, so a head can pass it by up to one
// 16,384-byte buffer.
constexpr std::size_t kMostHeadBytes = 1 << 20;

std::string reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Waits until fd has the events or the server is stopping. False when stopping, on a
// poll error, or when limit (if not negative) passed.
bool wait_for(SocketId fd, short events, SocketId wake_fd, int limit_ms = -1) {
  return wait_for_socket(fd, events, wake_fd, limit_ms) == 1;
}

// True when the time passed, false when the server is stopping.
bool pause_unless_stopped(SocketId wake_fd, std::chrono::milliseconds duration) {
  // The deadline is fixed once, so going round the loop again does not lengthen the pause.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions: 0.6 ms left counts as passed. A zero delay returns here at once,
    // without a look at the wake socket.
    if (left <= 0ms) return true;
    if (wait_for_socket(kNoSocket, 0, wake_fd, static_cast<int>(left.count())) != 0) return false;
  }
}

// A send may take only part of the bytes, so the view shrinks by what was taken and the rest is
// tried again. A full send buffer waits without a time limit, until the client reads or the server
// stops.
bool send_all(SocketId fd, std::string_view bytes, SocketId wake_fd) {
  while (!bytes.empty()) {
    const long sent = send_bytes(fd, bytes.data(), bytes.size());
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && would_block()) {
      if (!wait_for(fd, kWritable, wake_fd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// One read, waiting as needed. False at the end of the stream, on an error or when stopping.
bool receive_some(SocketId fd, std::string& into, SocketId wake_fd, int limit_ms = -1) {
  while (true) {
    char buffer[16384];
    const long got = receive_bytes(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (!would_block()) return false;
    // The limit covers this one wait, not the whole exchange; a caller that loops gets a fresh
    // limit with each read.
    if (!wait_for(fd, kReadable, wake_fd, limit_ms)) return false;
  }
}

// "GET /a?x=1 HTTP/1.1" gives method "GET", target "/a?x=1" and path "/a". Missing words leave
// their fields empty, and a line without a colon is skipped, so a malformed head is still recorded
// and answered.
void parse_head(std::string_view head, HttpRequest& request) {
  std::vector<std::string> lines = split_lines(head);
  if (lines.empty()) return;
  const std::vector<std::string> words = split(lines[0], ' ');
  if (!words.empty()) request.method = words[0];
  if (words.size() > 1) request.target = words[1];
  request.path = request.target.substr(0, request.target.find('?'));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Only the first colon divides the line: "Host: a:80" gives "Host" and "a:80".
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(lines[i].substr(0, colon),
                                 std::string(trim(std::string_view(lines[i]).substr(colon + 1))));
  }
}

// The head, and the body its Content-Length announces. False when the client went before
// a whole head came.
bool read_request(SocketId fd, SocketId wake_fd, HttpRequest& request) {
  std::size_t head_end = std::string::npos;
  // The search covers all bytes so far, so an end mark split between two reads is still found.
  while ((head_end = request.raw.find("\r\n\r\n")) == std::string::npos) {
    if (request.raw.size() > kMostHeadBytes || !receive_some(fd, request.raw, wake_fd)) return false;
  }
  parse_head(std::string_view(request.raw).substr(0, head_end), request);
  const auto length = parse_unsigned(request.header("Content-Length"), kMostHeadBytes * 64);
  const std::size_t body_start = head_end + 4;
  // With the head ending at 40 and a length of 5, the body starts at 44 and 49 bytes are wanted.
  // No usable length means an empty body.
  const std::size_t wanted = body_start + (length ? *length : 0);
  while (request.raw.size() < wanted) {
    // A client that leaves in mid-body still counts as a request; the body then holds what came.
    if (!receive_some(fd, request.raw, wake_fd)) break;
  }
  request.body = request.raw.substr(body_start, wanted - body_start);
  return true;
}

HttpReply not_found(const HttpRequest&) { return HttpReply{http_response(404, "not found")}; }

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (to_lower(key) == to_lower(name)) return value;
  }
  return {};
}

std::string http_response(int status, std::string_view body,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason_for(status) + "\r\n";
  for (const auto& [name, value] : headers) response += name + ": " + value + "\r\n";
  // serve() answers one request per connection, which "Connection: close" tells the client.
  response += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  response += body;
  return response;
}

HttpServer::HttpServer() : HttpServer(0) {}

HttpServer::HttpServer(std::uint16_t port) : fallback_(not_found) {
  WakePair wake;
  if (!open_wake_pair(wake)) throw std::runtime_error("http server: no wake pair");
  wake_read_ = wake.read_end;
  wake_write_ = wake.write_end;
  listen_fd_ = open_tcp_socket();
  port_ = listen_fd_ == kNoSocket ? 0 : listen_on_loopback(listen_fd_, port, 64);
  if (port_ == 0) {
    // The destructor does not run for a constructor that throws, so the sockets opened so far are
    // closed here.
    stop();
    throw std::runtime_error("http server: cannot listen on 127.0.0.1");
  }
  // Started last, because the loop uses the listening and wake sockets without a lock.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::on(const std::string& target, std::string raw_response) {
  on(target, HttpReply{std::move(raw_response)});
}

void HttpServer::on(const std::string& target, HttpReply reply) {
  // The handler keeps its own copy of the reply and gives the same answer each time.
  on(target, [reply](const HttpRequest&) { return reply; });
}

void HttpServer::on(const std::string& target, HttpHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[target] = std::move(handler);
}

void HttpServer::otherwise(HttpHandler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::string HttpServer::address(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The count is tested before waiting, so requests that came before the call count too.
  return request_came_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void HttpServer::stop() {
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  // This wakes the accept loop and every connection thread, whatever each is waiting for.
  close_socket(wake_write_);
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    // The accept loop has ended: no connection thread is added any more.
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it: serve() needs the mutex to record its
    // request and find its handler, so joining while holding it could block for good.
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  // Closed only after the joins, since the threads were still polling these sockets.
  close_socket(listen_fd_);
  close_socket(wake_read_);
  listen_fd_ = wake_read_ = wake_write_ = kNoSocket;
}

void HttpServer::accept_loop() {
  while (wait_for(listen_fd_, kReadable, wake_read_)) {
    const SocketId fd = accept_connection(listen_fd_);
    if (fd == kNoSocket) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

HttpHandler HttpServer::handler_for(const HttpRequest& request) const {
  std::lock_guard lock(mutex_);
  auto found = routes_.find(request.target);
  if (found == routes_.end()) found = routes_.find(request.path);
  // Returns a copy, so the handler runs unlocked and may itself call on() or requests(); replacing
  // a route does not disturb an answer under way.
  return found != routes_.end() ? found->second : fallback_;
}

void HttpServer::serve(SocketId fd) {
  HttpRequest request;
  if (read_request(fd, wake_read_, request)) {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler and the delay, so wait_for_requests() also sees requests whose
      // answer is late or never comes.
      requests_.push_back(request);
    }
    request_came_.notify_all();
    const HttpReply reply = handler_for(request)(request);
    const bool waited = pause_unless_stopped(wake_read_, reply.delay);
    if (reply.silent) {
      std::string ignored;
      while (receive_some(fd, ignored, wake_read_)) ignored.clear();
    } else if (waited && send_all(fd, reply.bytes, wake_read_)) {
      // Closing with unread bytes from the client would reset the connection and could
      // destroy the answer before the client read it: end the sending side, let the client
      // close first (for a moment at most).
      shut_down_sending(fd);
      std::string ignored;
      while (receive_some(fd, ignored, wake_read_, 1000)) ignored.clear();
    }
  }
  close_socket(fd);
}

}  // namespace velmo::testing
