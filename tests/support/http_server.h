// A loopback HTTP server for tests. It listens on 127.0.0.1 on a port the system picks as
// soon as it is constructed, serves every connection on a thread of its own, and answers
// each request with scripted raw bytes chosen by its target, then closes the connection.
// Every request is recorded. stop() (or the destructor) ends every connection, waiting
// ones included, and joins every thread. Methods may be called from any thread.
//
//   HttpServer server;
//   server.on("/health", http_response(200, "ok"));        // raw bytes, sent as they are
//   server.on("/slow", HttpReply{http_response(204), 500ms});
//   server.on("/hang", HttpReply::nothing());               // accept, read, never answer
//   server.on("/echo", [](const HttpRequest& r) { return HttpReply{http_response(200, r.body)}; });
//   probe_address(server.port(), "/health");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/sockets.h"

namespace velmo::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: the path with its query
  std::string path;    // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;    // the Content-Length bytes that followed the head
  std::string raw;     // every byte of the request as it came

  // The first header of that name (compared without regard to case), or "".
  std::string header(std::string_view name) const;
};

struct HttpReply {
  std::string bytes;                   // sent as they are; empty: the connection just closes
  std::chrono::milliseconds delay{0};  // waited before sending (cut short by stop())
  bool silent = false;                 // send nothing; hold the connection until the client
                                       // closes it or the server stops

  static HttpReply nothing() { return HttpReply{{}, std::chrono::milliseconds(0), true}; }
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

// "HTTP/1.1 {status} {reason}\r\n", the given headers, Content-Length and
// "Connection: close", an empty line, then the body.
std::string http_response(int status, std::string_view body = {},
                          const std::vector<std::pair<std::string, std::string>>& headers = {});

class HttpServer {
 public:
  HttpServer();  // listening when it returns; throws std::runtime_error when it cannot
  explicit HttpServer(std::uint16_t port);  // a fixed port (0: the system picks one)
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Answers for a target. A request's exact target is looked up first, then its path
  // without the query; a target nobody scripted gets the fallback (404 unless set).
  void on(const std::string& target, std::string raw_response);
  void on(const std::string& target, HttpReply reply);
  void on(const std::string& target, HttpHandler handler);
  void otherwise(HttpHandler handler);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by the target.
  std::string address(std::string_view target) const;

  std::vector<HttpRequest> requests() const;
  // Waits up to the limit until at least count requests have come; false if they did not.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

  void stop();

 private:
  void accept_loop();
  void serve(SocketId fd);
  HttpHandler handler_for(const HttpRequest& request) const;

  SocketId listen_fd_ = kNoSocket;
  SocketId wake_read_ = kNoSocket;  // readable (hung up) once stop() closed wake_write_
  SocketId wake_write_ = kNoSocket;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable request_came_;
  std::map<std::string, HttpHandler> routes_;
  HttpHandler fallback_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> connections_;
  bool stopped_ = false;
};

}  // namespace velmo::testing
