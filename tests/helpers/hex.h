// The bytes a text of hexadecimal digits names, two digits a byte ("-" or "" for none).
#pragma once

#include <string>

namespace velmo::testing {

inline std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace velmo::testing
