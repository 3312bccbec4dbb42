// Reading a file of any size a piece at a time, so that it is never held whole in memory
// (volume archives run to gigabytes). Only a plain file is read: a FIFO or a device put in
// its place is refused before anything waits on it. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace velmo {

// What reading every byte of a file gave. Read: bytes counts what the reader was handed.
// Missing: there is no file of that name. Failed: error is the system's description, or
// "it is not a plain file".
struct PiecesRead {
  ReadStatus status = ReadStatus::Failed;
  std::uint64_t bytes = 0;
  std::string error;
};

// Hands every byte of the file, from the first, to the reader in pieces of up to a mebibyte,
// on the calling thread. A link is followed.
PiecesRead read_file_pieces(const std::filesystem::path& path,
                            const std::function<void(std::string_view piece)>& reader);

inline constexpr std::string_view kNotAPlainFile = "it is not a plain file";

}  // namespace velmo
