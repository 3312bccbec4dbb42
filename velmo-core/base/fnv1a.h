// 64-bit FNV-1a: offset basis 0xcbf29ce484222325, prime 0x100000001b3.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

std::uint64_t fnv1a64(std::string_view bytes);

// 16 lower-case hexadecimal digits, zero-padded on the left.
std::string hex16(std::uint64_t value);

}  // namespace velmo
