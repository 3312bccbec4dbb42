// The operating system's cryptographic random source.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace velmo {

// Fills the buffer, or fails with "The operating system gave no random data." Operations
// take a RandomSource so that tests can give fixed bytes.
using RandomSource = std::function<Outcome(unsigned char* buffer, std::size_t size)>;

Outcome system_random(unsigned char* buffer, std::size_t size);

}  // namespace velmo
