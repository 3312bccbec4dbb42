/*
 * Turns files into 512-byte tar blocks and back over plain streams. The writer must be called in
 * the order begin_file, write until the promised size is reached, then finish; a countdown of the
 * bytes still owed closes each member and pads it. The reader works from next(), which first
 * passes over what is left of the member before, folds any extended headers into the member they
 * precede, and leaves two counts, content and padding, that read() and the next skip draw on.
 */
#include "base/ustar.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velmo {
namespace {

constexpr std::size_t kBlock = 512;
// The size field has 12 bytes and put_octal keeps the last for the NUL, so this is 8 GiB less one
// byte.
constexpr std::uint64_t kLargestOctalSize = 077777777777ULL;  // 11 octal digits
// read_whole allocates the size a header claims before it reads anything, so this bounds the
// memory one header can ask for to 1 MiB.
constexpr std::uint64_t kLargestExtendedHeader = 1 << 20;

using Block = std::array<char, kBlock>;

constexpr const char* kTruncated = "it ends in the middle of a member.";
constexpr const char* kDamagedHeader = "it holds a damaged header.";

// 600 bytes leave 88 in the last block, so 424 are added. The outer remainder turns the 512 that a
// full last block would give into 0.
std::uint64_t padding_of(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

// Digits are filled from the right: 0644 in a width of 8 becomes "0000644" and a NUL. Higher
// digits that do not fit are dropped silently, so the caller must check the range first.
void put_octal(Block& block, std::size_t offset, std::size_t width, std::uint64_t value) {
  // width - 1 digits, then a NUL.
  for (std::size_t i = width - 1; i-- > 0;) {
    block[offset + i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  block[offset + width - 1] = '\0';
}

// Some old tar programs summed the bytes as signed chars, so next() accepts either sum. They
// differ only when a byte is 0x80 or above.
unsigned checksum_of(const Block& block, bool signed_bytes) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum field counts as eight spaces, since it cannot include its own value; begin_file
    // can therefore sum the block before filling it.
    const bool in_field = i >= 148 && i < 156;
    if (in_field) {
      sum += ' ';
    } else if (signed_bytes) {
      sum += static_cast<unsigned>(static_cast<int>(static_cast<signed char>(block[i])));
    } else {
      sum += static_cast<unsigned char>(block[i]);
    }
  }
  return sum;
}

std::optional<std::uint64_t> read_number(const Block& block, std::size_t offset, std::size_t width) {
  const auto first = static_cast<unsigned char>(block[offset]);
  if (first & 0x80) {  // base-256, big-endian, the first byte's top bit the marker
    std::uint64_t value = first & 0x7f;
    for (std::size_t i = 1; i < width; ++i) {
      // The next shift would push out a set top byte. In the 12-byte size field this means that
      // the first four bytes must hold nothing but the marker.
      if (value >> 56) return std::nullopt;
      value = value << 8 | static_cast<unsigned char>(block[offset + i]);
    }
    return value;
  }
  std::size_t i = offset;
  const std::size_t end = offset + width;
  while (i < end && block[i] == ' ') ++i;
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < end && block[i] >= '0' && block[i] <= '7'; ++i) {
    // Checked before each shift by three bits, so an octal result stays below 2^63.
    if (value >> 60) return std::nullopt;
    value = value << 3 | static_cast<std::uint64_t>(block[i] - '0');
    digits = true;
  }
  for (; i < end; ++i) {
    if (block[i] != ' ' && block[i] != '\0') return std::nullopt;
  }
  // A blank field is an error, not zero.
  if (!digits) return std::nullopt;
  return value;
}

// A name of full width has no NUL after it, so the search for one must stop at the field's end.
std::string field_text(const Block& block, std::size_t offset, std::size_t width) {
  const char* start = block.data() + offset;
  return std::string(start, strnlen(start, width));
}

// The pax records "{length} {key}={value}\n" that name a member's path and size.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};

// The length counts the whole record, its own digits and the newline included: in "14
// path=a.txt\n" the space is at 2 and the record between is 14 - 2 - 2 = 10 bytes. Other keys are
// ignored and a repeated key's last value wins. On false, overrides may already be partly filled.
bool parse_pax(std::string_view text, PaxOverrides& overrides) {
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    std::size_t length = 0;
    for (std::size_t i = 0; i < space; ++i) {
      // Testing the length before it is multiplied keeps a long run of digits from overflowing it.
      if (text[i] < '0' || text[i] > '9' || length > text.size()) return false;
      length = length * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    if (length <= space + 1 || length > text.size() || text[length - 1] != '\n') return false;
    const std::string_view record = text.substr(space + 1, length - space - 2);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") overrides.path = std::string(value);
    if (key == "size") {
      std::uint64_t size = 0;
      // Nineteen nines still fit in 64 bits, so the sum below cannot wrap.
      if (value.empty() || value.size() > 19) return false;
      for (char c : value) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
      }
      overrides.size = size;
    }
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace

bool is_safe_member_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t start = 0;
  // The bound includes the end itself, so "a/" gets one more pass, with an empty part, and is
  // refused.
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Without the cast, bytes from 0x80 up could be negative and count as control characters,
    // which would refuse UTF-8 names.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '\\';
  });
}

Outcome UstarWriter::begin_file(std::string_view name, std::uint64_t size) {
  if (open_) return fail("the archive's member before it is not complete.");
  if (!is_safe_member_name(name) || name.size() > 100) return fail("\"" + std::string(name) + "\" cannot name a member.");
  Block block{};
  std::memcpy(block.data(), name.data(), name.size());
  put_octal(block, 100, 8, 0644);
  put_octal(block, 108, 8, 0);
  put_octal(block, 116, 8, 0);
  if (size > kLargestOctalSize) {
    // The marker byte comes first and the value fills the last eight bytes, lowest at 135; 8 GiB
    // puts a 2 in byte 131.
    block[124] = static_cast<char>(0x80);
    for (std::size_t i = 0; i < 8; ++i) block[135 - i] = static_cast<char>((size >> (8 * i)) & 0xff);
  } else {
    put_octal(block, 124, 12, size);
  }
  put_octal(block, 136, 12, 0);
  block[156] = '0';
  std::memcpy(block.data() + 257, "ustar", 6);
  block[263] = '0';
  block[264] = '0';
  // Comes after every other field is set, because it sums them. Six digits are enough: 512 bytes
  // of 255 give 130560, octal 377000.
  put_octal(block, 148, 7, checksum_of(block, false));
  block[155] = ' ';
  if (!out_.write(block.data(), kBlock)) return fail("it could not be written.");
  remaining_ = size;
  written_ = size;
  open_ = true;
  // An empty file gets no write() to complete it, so it is closed here.
  return size == 0 ? end_file() : Outcome::success();
}

Outcome UstarWriter::write(std::string_view bytes) {
  // Too large a piece is refused whole, before anything is written, so the member can still be
  // given its right bytes.
  if (!open_ || bytes.size() > remaining_) return fail("a member was given more bytes than its size.");
  if (!out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return fail("it could not be written.");
  remaining_ -= bytes.size();
  return remaining_ == 0 ? end_file() : Outcome::success();
}

Outcome UstarWriter::end_file() {
  static const Block zeros{};
  // Uses written_, the full size, since remaining_ has been counted down to 0 by now.
  if (!out_.write(zeros.data(), static_cast<std::streamsize>(padding_of(written_)))) {
    return fail("it could not be written.");
  }
  open_ = false;
  return Outcome::success();
}

Outcome UstarWriter::finish() {
  if (open_) return fail("the archive's last member is not complete.");
  static const Block zeros{};
  if (!out_.write(zeros.data(), kBlock) || !out_.write(zeros.data(), kBlock) || !out_.flush()) {
    return fail("it could not be written.");
  }
  return Outcome::success();
}

Outcome UstarReader::skip_rest() {
  // The padding is read too, so an archive cut off inside it counts as truncated.
  std::uint64_t left = remaining_ + padding_;
  remaining_ = 0;
  padding_ = 0;
  char buffer[16384];
  while (left > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer));
    if (!in_.read(buffer, static_cast<std::streamsize>(piece))) return fail(kTruncated);
    left -= piece;
  }
  return Outcome::success();
}

Result<std::string> UstarReader::read_whole(std::uint64_t size) {
  if (size > kLargestExtendedHeader) return fail(kDamagedHeader);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in_.read(text.data(), static_cast<std::streamsize>(size))) return fail(kTruncated);
  remaining_ = 0;
  padding_ = padding_of(size);
  if (Outcome skipped = skip_rest(); !skipped) return skipped.failure();
  return text;
}

Result<std::optional<UstarMember>> UstarReader::next() {
  if (ended_) return std::optional<UstarMember>();
  if (Outcome skipped = skip_rest(); !skipped) return skipped.failure();
  // Kept outside the loop so that they last from an extended header to its member, and made anew
  // by each call so that they do not reach the member after.
  PaxOverrides overrides;
  std::optional<std::string> long_name;
  for (;;) {
    Block block;
    if (!in_.read(block.data(), kBlock)) {
      return fail(started_ ? kTruncated : "it is not a tar archive.");
    }
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) {
      // Zeros end an archive only after a valid header; a stream that begins with them is refused.
      if (!started_) return fail("it is not a tar archive.");
      ended_ = true;
      return std::optional<UstarMember>();
    }
    const bool posix = std::memcmp(block.data() + 257, "ustar\0", 6) == 0;
    const bool gnu = std::memcmp(block.data() + 257, "ustar  \0", 8) == 0;
    if (!posix && !gnu) return fail(started_ ? kDamagedHeader : "it is not a tar archive.");
    const std::optional<std::uint64_t> checksum = read_number(block, 148, 8);
    if (!checksum || (*checksum != checksum_of(block, false) && *checksum != checksum_of(block, true))) {
      return fail(started_ ? kDamagedHeader : "it is not a tar archive.");
    }
    // From here on, a bad block means damage to a tar archive, not some other kind of file.
    started_ = true;
    const std::optional<std::uint64_t> size = read_number(block, 124, 12);
    if (!size) return fail(kDamagedHeader);
    const char type = block[156];
    if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
      Result<std::string> content = read_whole(*size);
      if (!content) return content.failure();
      // Types 'g' and 'K' are read only to get past them.
      if (type == 'x' && !parse_pax(*content, overrides)) return fail(kDamagedHeader);
      // Goes through c_str() to cut the name at the NUL that GNU tar puts at its end.
      if (type == 'L') long_name = std::string(content->c_str());
      continue;
    }
    UstarMember member;
    member.name = field_text(block, 0, 100);
    // GNU headers use these bytes for other things, so only the POSIX form has a prefix.
    const std::string prefix = posix ? field_text(block, 345, 155) : std::string();
    if (!prefix.empty()) member.name.insert(0, prefix + "/");
    // The order sets the precedence: a pax path beats a GNU long name, which beats the header's
    // own name.
    if (long_name) member.name = *long_name;
    if (overrides.path) member.name = *overrides.path;
    member.size = overrides.size.value_or(*size);
    member.kind = type == '0' || type == '\0' || type == '7' ? UstarMember::Kind::File
                  : type == '5'                               ? UstarMember::Kind::Folder
                                                              : UstarMember::Kind::Other;
    // Links and folders carry no content whatever their size field says.
    const bool has_content = member.kind == UstarMember::Kind::File || (type != '1' && type != '2' && type != '5');
    // A link's member.size still shows what the header said, but read() gives nothing and no
    // content is skipped.
    remaining_ = has_content ? member.size : 0;
    padding_ = padding_of(remaining_);
    return std::optional<UstarMember>(std::move(member));
  }
}

Result<std::size_t> UstarReader::read(char* buffer, std::size_t count) {
  // A count of 0 also gives 0, so only with a larger count does 0 mean the member's end.
  const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, count));
  if (piece == 0) return std::size_t{0};
  if (!in_.read(buffer, static_cast<std::streamsize>(piece))) return fail(kTruncated);
  remaining_ -= piece;
  return piece;
}

}  // namespace velmo
