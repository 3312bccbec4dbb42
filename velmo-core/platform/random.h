// The operating system's cryptographic random source.
#pragma once

#include <cstddef>

#include "base/result.h"

namespace velmo {

// Fills the buffer, or fails with "The operating system gave no random data."
Outcome system_random(unsigned char* buffer, std::size_t size);

}  // namespace velmo
