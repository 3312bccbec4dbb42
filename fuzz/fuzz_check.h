// What a fuzz target does when the code under test breaks one of its promises for an input:
// it names the promise on standard error and aborts, so libFuzzer keeps the input as a
// crash. Crashes, hangs, leaks and undefined behaviour are found by the sanitizers alone.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velmo::fuzz {

inline void require(bool condition, const char* promise) {
  if (condition) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace velmo::fuzz
