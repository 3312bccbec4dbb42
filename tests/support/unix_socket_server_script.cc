// What the endpoint server of the tests does on every system: the scripted answers, taken
// in order, and the request heads it records.
#include "support/unix_socket_server.h"

namespace velmo::testing {

UnixSocketServer::~UnixSocketServer() { stop(); }

void UnixSocketServer::answer(std::vector<std::string> pieces) { answer(SocketAnswer{std::move(pieces), false}); }

void UnixSocketServer::answer(SocketAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<std::string> UnixSocketServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<SocketAnswer> UnixSocketServer::next_answer() {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  SocketAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void UnixSocketServer::record(std::string head) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(head));
}

}  // namespace velmo::testing
