// A connected stream to a local endpoint: a Unix-domain socket named by its path on this
// build (a named pipe on Windows). Used for the container runtime's API. Move-only; the
// connection closes when the object goes. One thread at a time per object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmo {

class LocalSocket {
 public:
  // A zero duration means no limit.
  struct Limits {
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds write{0};
    std::chrono::milliseconds read{0};
  };

  // The connection, or the system's description of why it could not be made.
  static Result<LocalSocket> connect(const std::string& path, Limits limits);

  LocalSocket(LocalSocket&& other) noexcept;
  LocalSocket& operator=(LocalSocket&& other) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;
  ~LocalSocket();

  // Writes every byte (interrupted writes are repeated), or the system's description of the
  // error. A peer that has gone is an error, never a signal that ends the program.
  Outcome write_all(std::string_view bytes);

  // Up to size bytes into buffer; 0 at the end of the stream. A read that waits longer than
  // the read limit fails with "the read timed out"; one that waits when a stop is requested
  // fails with "the read was stopped" within a tenth of a second.
  Result<std::size_t> read_some(char* buffer, std::size_t size, const std::stop_token& stop = {});
  static constexpr std::string_view kReadTimedOut = "the read timed out";

  void close();

 private:
  explicit LocalSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
  std::chrono::milliseconds read_limit_{0};
};

}  // namespace velmo
