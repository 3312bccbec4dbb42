// The test endpoint server of unix_socket_server.h on Windows: a named pipe, served one
// connection after the other. A new instance is made as soon as a client takes the last,
// so a client that comes right after another never finds the name missing.
#include <windows.h>

#include <functional>
#include <stdexcept>

#include "platform/win32/wide_text.h"
#include "support/unix_socket_server.h"

namespace velmo::testing {
namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

std::wstring pipe_name(const std::filesystem::path& path) {
  return L"\\\\.\\pipe\\velmo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(std::hash<std::wstring>{}(path.native()));
}

HANDLE new_instance(const std::filesystem::path& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0,
                          nullptr);
}

// One overlapped transfer, waited for until it is done or the stop event comes (false).
bool transfer(HANDLE pipe, HANDLE stop, bool reading, char* bytes, DWORD size, DWORD& moved) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const BOOL started = reading ? ReadFile(pipe, bytes, size, nullptr, &overlapped)
                               : WriteFile(pipe, bytes, size, nullptr, &overlapped);
  bool done = started || GetLastError() == ERROR_IO_PENDING;
  if (done) {
    HANDLE events[2] = {overlapped.hEvent, stop};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped);
    done = GetOverlappedResult(pipe, &overlapped, &moved, TRUE) != 0;
  }
  CloseHandle(overlapped.hEvent);
  return done;
}

}  // namespace

UnixSocketServer::UnixSocketServer(std::filesystem::path path) : path_(pipe_name(path)) {
  const HANDLE first = new_instance(path_);
  if (first == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make the pipe " + win32::text_of(path_));
  listener_ = reinterpret_cast<std::intptr_t>(first);
  stop_signal_ = reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  thread_ = std::thread([this] { serve(); });
}

// \\.\pipe\name as npipe:////./pipe/name.
std::string UnixSocketServer::container_host() const {
  std::string address = path();
  for (char& c : address) {
    if (c == '\\') c = '/';
  }
  return "npipe://" + address;
}

void UnixSocketServer::stop() {
  if (!thread_.joinable()) return;
  SetEvent(handle_of(stop_signal_));
  thread_.join();
  if (listener_ != -1) CloseHandle(handle_of(listener_));
  CloseHandle(handle_of(stop_signal_));
  listener_ = stop_signal_ = -1;
}

void UnixSocketServer::serve() {
  const HANDLE stop = handle_of(stop_signal_);
  while (true) {
    const HANDLE waiting = handle_of(listener_);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool connected = ConnectNamedPipe(waiting, &overlapped) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!connected && GetLastError() == ERROR_IO_PENDING) {
      HANDLE events[2] = {overlapped.hEvent, stop};
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(waiting, &overlapped);
      DWORD ignored = 0;
      connected = GetOverlappedResult(waiting, &overlapped, &ignored, TRUE) != 0;
    }
    CloseHandle(overlapped.hEvent);
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
    const HANDLE next = new_instance(path_);
    listener_ = next == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(next);
    if (connected) serve_one(reinterpret_cast<std::intptr_t>(waiting));
    CloseHandle(waiting);
    if (listener_ == -1) return;
  }
}

void UnixSocketServer::serve_one(std::intptr_t connection) {
  const HANDLE pipe = handle_of(connection);
  const HANDLE stop = handle_of(stop_signal_);
  std::optional<SocketAnswer> next = next_answer();
  const bool scripted = next.has_value();
  const SocketAnswer answer = next.value_or(SocketAnswer{});
  std::string head;
  char byte = 0;
  // Nothing past the head is taken: a byte is waited for, then what the pipe holds is looked
  // at and read up to the head's end (byte by byte, the head of a slow wine run takes long).
  while (head.find("\r\n\r\n") == std::string::npos) {
    DWORD got = 0;
    if (!transfer(pipe, stop, true, &byte, 1, got) || got == 0) break;
    head += byte;
    if (answer.reset) break;
    char held[4096];
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, held, sizeof held, &available, nullptr, nullptr) || available == 0) continue;
    const std::string seen = head + std::string(held, available);
    const std::size_t end = seen.find("\r\n\r\n");
    const std::size_t wanted = end == std::string::npos ? available : end + 4 - head.size();
    if (wanted == 0 || !transfer(pipe, stop, true, held, static_cast<DWORD>(wanted), got)) continue;
    head.append(held, got);
  }
  record(head);
  if (!scripted) return;
  for (std::string piece : answer.pieces) {
    DWORD put = 0;
    if (!transfer(pipe, stop, false, piece.data(), static_cast<DWORD>(piece.size()), put)) return;
  }
  // Closing a pipe with bytes in it throws them away: wait until the client has them all.
  if (!answer.reset) FlushFileBuffers(pipe);
  if (!answer.hold) return;
  // Until the client goes (its read ends with the pipe broken) or stop().
  DWORD got = 0;
  while (transfer(pipe, stop, true, &byte, 1, got) && got > 0) {
  }
}

}  // namespace velmo::testing
