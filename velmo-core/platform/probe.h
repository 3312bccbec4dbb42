// The readiness probe: one HTTP/1.1 GET to 127.0.0.1 (IPv4 loopback only, no name lookup)
// that reads only the first twelve bytes of the answer. It never fails: a refused or slow
// connection (2 s to connect, 3 s per read or write) and any answer that does not begin
// with an HTTP/1.x status line give answered false, and so does a stop request (within a
// tenth of a second). Callers apply the readiness rule (status 200 to 299) themselves. Safe
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace velmo {

// The answer of an HTTP GET to 127.0.0.1: whether a status line came, and its status.
struct ProbeAnswer {
  bool answered = false;
  std::uint16_t status = 0;  // meaningful only when answered
};
using AddressProber = std::function<ProbeAnswer(std::uint16_t port, const std::string& path, std::stop_token stop)>;

// The exact request sent for a path (passed as it is, query included).
std::string probe_request(std::uint16_t port, const std::string& path);

// Reads the status from the first bytes of an answer: valid UTF-8, "HTTP/1." at the start,
// bytes 9 to 11 an unsigned decimal (optional "+") of at most 65535.
ProbeAnswer parse_probe_answer(const std::string& first_bytes);

ProbeAnswer probe_address(std::uint16_t port, const std::string& path, std::stop_token stop = {});

}  // namespace velmo
