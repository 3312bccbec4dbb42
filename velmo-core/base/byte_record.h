// A compact record of numbers and texts, for what Velmo keeps to read back quickly: numbers
// in seven-bit groups, lowest first, the high bit set on all but the last (most take one
// byte), texts as their length and their bytes. The reader checks every
// length against what is left, so a damaged record ends in a failed reader, never in a read
// out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

class ByteWriter {
 public:
  explicit ByteWriter(std::string& out) : out_(out) {}

  void number(std::uint64_t value) {
    while (value >= 0x80) {
      out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
  }
  void text(std::string_view value) {
    number(value.size());
    out_.append(value);
  }

 private:
  std::string& out_;
};

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : rest_(bytes) {}

  // Once anything could not be read, every later read gives 0 or "" and ok() stays false.
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && rest_.empty(); }

  std::uint64_t number() {
    std::uint64_t value = 0;
    for (int shift = 0; ok_ && shift < 64; shift += 7) {
      if (rest_.empty()) break;
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return fail_number();
  }
  // A number that must fit below a limit, as counts and enumerations must.
  std::uint64_t number_below(std::uint64_t limit) {
    const std::uint64_t value = number();
    if (value >= limit) return fail_number();
    return value;
  }
  std::string_view text_view() {
    const std::uint64_t size = number();
    if (!ok_ || size > rest_.size()) {
      ok_ = false;
      return {};
    }
    const std::string_view value = rest_.substr(0, static_cast<std::size_t>(size));
    rest_.remove_prefix(static_cast<std::size_t>(size));
    return value;
  }
  std::string text() { return std::string(text_view()); }

 private:
  std::uint64_t fail_number() {
    ok_ = false;
    return 0;
  }

  std::string_view rest_;
  bool ok_ = true;
};

// A 64-bit checksum that tells a damaged or edited record from the one written, at the speed
// of memory (eight bytes a step). Not for anything an adversary chooses.
std::uint64_t record_checksum(std::string_view bytes);

}  // namespace velmo
