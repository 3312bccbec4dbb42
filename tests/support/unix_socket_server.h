// A Unix-domain socket server for tests, standing in for a local API endpoint (on Windows a
// named pipe whose name is made from the path, as path() gives it). It listens
// at the given path as soon as it is constructed and serves connections one after the other
// on one thread: it reads the request head (up to the first empty line), records it, sends
// the next scripted answer piece by piece and closes the connection. A connection with no
// scripted answer is closed at once. stop() (or the destructor) ends it and joins the thread,
// also while it holds a connection open.
//
//   UnixSocketServer server(folder.path() / "api.sock");
//   server.answer({"HTTP/1.0 200 OK\r\n\r\n", "{\"status\":\"Pulling\"}\n"});
//   LocalSocket::connect(server.path(), {});
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmo::testing {

struct SocketAnswer {
  std::vector<std::string> pieces;  // each sent with its own write
  // Close with part of the request unread, so the client's next read fails with a reset
  // once it has had the pieces.
  bool reset = false;
  // After the pieces, send nothing more and keep the connection open until the client closes
  // it or the server stops: a service that never answers.
  bool hold = false;
};

class UnixSocketServer {
 public:
  explicit UnixSocketServer(std::filesystem::path path);  // throws std::runtime_error
  ~UnixSocketServer();
  UnixSocketServer(const UnixSocketServer&) = delete;
  UnixSocketServer& operator=(const UnixSocketServer&) = delete;

  void answer(std::vector<std::string> pieces);
  void answer(SocketAnswer answer);

  std::string path() const { return path_.string(); }
  // The address that names this endpoint in CONTAINER_HOST, as Podman writes it here.
  std::string container_host() const;
  // Every request head as it came, in order of the connections.
  std::vector<std::string> requests() const;

  void stop();

 private:
  void serve();
  void serve_one(std::intptr_t connection);
  std::optional<SocketAnswer> next_answer();  // the next scripted answer, if any
  void record(std::string head);

  std::filesystem::path path_;
  std::intptr_t listener_ = -1;
  std::intptr_t stop_signal_ = -1;  // Windows: the event that ends serve()
  mutable std::mutex mutex_;
  std::condition_variable stopping_signal_;
  bool stopping_ = false;
  std::deque<SocketAnswer> answers_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace velmo::testing
