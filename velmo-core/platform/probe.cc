#include "platform/probe.h"

#include "base/text.h"

namespace velmo {

std::string probe_request(std::uint16_t port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: velmo\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

ProbeAnswer parse_probe_answer(const std::string& first_bytes) {
  // An answer cut off right after the status code is not taken either: all twelve bytes
  // must have come.
  if (first_bytes.size() < 12 || !is_valid_utf8(first_bytes) || !starts_with(first_bytes, "HTTP/1.")) {
    return {};
  }
  const auto status = parse_unsigned(std::string_view(first_bytes).substr(9, 3), 65535);
  if (!status) return {};
  return ProbeAnswer{true, static_cast<std::uint16_t>(*status)};
}

}  // namespace velmo
