#include "platform/local_socket.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <stop_token>

#include "platform/win32/handle.h"
#include "platform/win32/wide_text.h"

namespace velmo {

namespace {

// A named pipe has no time limits of its own, so the object's handle stands for this: the
// pipe and the limits of its reads and writes.
struct PipeConnection {
  win32::Handle pipe;
  DWORD write_limit = INFINITE;
  DWORD read_limit = INFINITE;
};

PipeConnection* connection_of(std::intptr_t handle) { return reinterpret_cast<PipeConnection*>(handle); }

// A zero limit means no limit.
DWORD milliseconds(std::chrono::milliseconds limit) {
  return limit.count() <= 0 ? INFINITE : static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
}

// How long a transfer waits between two looks at the stop request.
constexpr DWORD kStopLookEvery = 100;

// Waits for the transfer's event up to the limit (INFINITE: none), looking at the stop
// request every tenth of a second. WAIT_OBJECT_0 once it is done, WAIT_TIMEOUT when the
// limit passed, WAIT_ABANDONED when a stop was requested.
DWORD wait_for_transfer(HANDLE event, DWORD limit, const std::stop_token& stop) {
  const ULONGLONG start = GetTickCount64();
  while (true) {
    if (stop.stop_requested()) return WAIT_ABANDONED;
    DWORD step = kStopLookEvery;
    if (limit != INFINITE) {
      const ULONGLONG passed = GetTickCount64() - start;
      if (passed >= limit) return WAIT_TIMEOUT;
      step = static_cast<DWORD>(std::min<ULONGLONG>(step, limit - passed));
    }
    if (WaitForSingleObject(event, step) == WAIT_OBJECT_0) return WAIT_OBJECT_0;
  }
}

// One overlapped read or write, waited for up to the limit or a stop request; a transfer
// still under way then is cancelled. Gives the bytes moved, or the failure.
Result<std::size_t> transfer(HANDLE pipe, DWORD limit, const char* timed_out,
                             BOOL (*start)(HANDLE, void*, DWORD, OVERLAPPED*), void* buffer, DWORD size,
                             const std::stop_token& stop = {}) {
  win32::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return fail(win32::last_error_text());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  if (!start(pipe, buffer, size, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return std::size_t{0};
    return fail(win32::error_text(code));
  }
  const DWORD waited = wait_for_transfer(event.get(), limit, stop);
  if (waited != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped);
  DWORD moved = 0;
  if (!GetOverlappedResult(pipe, &overlapped, &moved, TRUE)) {
    const DWORD code = GetLastError();
    if (waited == WAIT_ABANDONED) return fail("the read was stopped");
    if (waited != WAIT_OBJECT_0 || code == ERROR_OPERATION_ABORTED) return fail(timed_out);
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return std::size_t{0};
    return fail(win32::error_text(code));
  }
  return static_cast<std::size_t>(moved);
}

BOOL start_read(HANDLE pipe, void* buffer, DWORD size, OVERLAPPED* overlapped) {
  return ReadFile(pipe, buffer, size, nullptr, overlapped);
}
BOOL start_write(HANDLE pipe, void* buffer, DWORD size, OVERLAPPED* overlapped) {
  return WriteFile(pipe, buffer, size, nullptr, overlapped);
}

}  // namespace

Result<LocalSocket> LocalSocket::connect(const std::string& path, Limits limits) {
  if (path.empty()) return fail("no pipe name was given");
  const std::wstring name = win32::wide(path);
  const auto deadline = std::chrono::steady_clock::now() + limits.connect;
  auto connection = std::make_unique<PipeConnection>();
  while (true) {
    connection->pipe = win32::Handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (connection->pipe) break;
    if (GetLastError() != ERROR_PIPE_BUSY) return fail(win32::last_error_text());
    // Every instance is taken: wait for one to come free, within the connect limit.
    DWORD wait = NMPWAIT_WAIT_FOREVER;
    if (limits.connect.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("the connection timed out");
      wait = static_cast<DWORD>(left.count());
    }
    if (!WaitNamedPipeW(name.c_str(), wait) && GetLastError() == ERROR_SEM_TIMEOUT) {
      return fail("the connection timed out");
    }
  }
  connection->write_limit = milliseconds(limits.write);
  connection->read_limit = milliseconds(limits.read);
  return LocalSocket(reinterpret_cast<std::intptr_t>(connection.release()));
}

LocalSocket::LocalSocket(LocalSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

LocalSocket::~LocalSocket() { close(); }

void LocalSocket::close() {
  if (handle_ != -1) delete connection_of(handle_);
  handle_ = -1;
}

Outcome LocalSocket::write_all(std::string_view bytes) {
  if (handle_ == -1) return fail("the connection is closed");
  PipeConnection& connection = *connection_of(handle_);
  while (!bytes.empty()) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    Result<std::size_t> sent = transfer(connection.pipe.get(), connection.write_limit, "the write timed out", start_write,
                                        const_cast<char*>(bytes.data()), part);
    if (!sent) return sent.failure();
    if (sent.value() == 0) return fail("the connection took no more bytes");
    bytes.remove_prefix(sent.value());
  }
  return Outcome::success();
}

Result<std::size_t> LocalSocket::read_some(char* buffer, std::size_t size, const std::stop_token& stop) {
  if (handle_ == -1) return fail("the connection is closed");
  PipeConnection& connection = *connection_of(handle_);
  const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
  return transfer(connection.pipe.get(), connection.read_limit, "the read timed out", start_read, buffer, part, stop);
}

}  // namespace velmo
