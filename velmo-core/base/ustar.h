// Tar archives in the POSIX ustar form, streamed: a writer of plain files, and a reader that
// hands out each member's header and then its bytes in pieces, so neither side ever holds a
// whole member. The reader also takes what other tar writers put in front of a member (a pax
// header's path and size, GNU's base-256 sizes) and says of every member what kind it is; it
// leaves it to its caller whether a member's name or kind is acceptable (is_safe_member_name).
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmo {

// A relative path of plain parts: not empty, no "/" at either end, no "." or ".." part, no
// empty part, no backslash and no control character, at most 255 bytes.
bool is_safe_member_name(std::string_view name);

class UstarWriter {
 public:
  explicit UstarWriter(std::ostream& out) : out_(out) {}

  // Starts a plain file (mode 0644, owner 0, time 0: the same members give the same bytes)
  // whose content is exactly size bytes, given to write() in pieces. Names must be safe and
  // at most 100 bytes; sizes of 8 GiB and more are written in base-256, as GNU tar reads.
  Outcome begin_file(std::string_view name, std::uint64_t size);
  Outcome write(std::string_view bytes);
  // The end of the archive: two empty blocks. Every file must be complete.
  Outcome finish();

 private:
  Outcome end_file();

  std::ostream& out_;
  std::uint64_t remaining_ = 0;
  std::uint64_t written_ = 0;
  bool open_ = false;
};

struct UstarMember {
  enum class Kind { File, Folder, Other };  // Other: a link, a device, a FIFO ...
  std::string name;
  std::uint64_t size = 0;
  Kind kind = Kind::File;
};

class UstarReader {
 public:
  explicit UstarReader(std::istream& in) : in_(in) {}

  // The next member's header (what is left of the one before is passed over), nothing at the
  // archive's end, or why it cannot be read: "it ends in the middle of a member.", "it holds
  // a damaged header.", "it is not a tar archive.".
  Result<std::optional<UstarMember>> next();
  // Up to count bytes of the current member into buffer; 0 once it is all read.
  Result<std::size_t> read(char* buffer, std::size_t count);

 private:
  Outcome skip_rest();
  Result<std::string> read_whole(std::uint64_t size);

  std::istream& in_;
  std::uint64_t remaining_ = 0;
  std::uint64_t padding_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace velmo
