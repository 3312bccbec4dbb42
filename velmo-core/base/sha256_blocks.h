// The SHA-256 compression function over whole 64-byte blocks, in two forms: portable C++,
// and the x86-64 SHA extensions where the processor has them (chosen once, at run time).
// Both give the same state for the same blocks. Pure; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmo::sha256_detail {

using State = std::array<std::uint32_t, 8>;
using BlockFunction = void (*)(State& state, const unsigned char* blocks, std::size_t count);

void portable_blocks(State& state, const unsigned char* blocks, std::size_t count);

// The processor's SHA instructions, or nothing where this processor or build has none.
BlockFunction accelerated_blocks();

// The fastest form this processor runs.
BlockFunction best_blocks();

}  // namespace velmo::sha256_detail
