/*
 * Reads a file front to back through one reused 1 MiB buffer and hands each piece to the caller's
 * function as it arrives, so memory use does not grow with the file.
 */
#include "platform/file_pieces.h"

#include <windows.h>

#include <memory>

#include "platform/win32/handle.h"
#include "platform/win32/wide_text.h"

namespace velmo {

namespace {

constexpr DWORD kPieceBytes = 1 << 20;

PiecesRead failed(std::string error) {
  PiecesRead read;
  read.error = std::move(error);
  return read;
}

}  // namespace

PiecesRead read_file_pieces(const std::filesystem::path& path,
                            const std::function<void(std::string_view piece)>& reader) {
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {ReadStatus::Missing, 0, {}};
    return failed(win32::error_text(code));
  }
  // Pipes and devices can be opened by path too; they are refused before the first read, which
  // could wait on them without end.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return failed(std::string(kNotAPlainFile));
  const std::unique_ptr<char[]> buffer(new char[kPieceBytes]);
  PiecesRead read;
  while (true) {
    DWORD got = 0;
    // A failure here can come after the reader has already received earlier pieces, and their byte
    // count is dropped with the old result.
    if (!ReadFile(file.get(), buffer.get(), kPieceBytes, &got, nullptr)) return failed(win32::last_error_text());
    if (got == 0) break;
    // The view is good only during this call, since the next read overwrites the buffer. A file of
    // 2.5 MiB gives pieces of 1, 1 and 0.5 MiB; an empty one gives none.
    reader(std::string_view(buffer.get(), got));
    read.bytes += got;
  }
  read.status = ReadStatus::Read;
  return read;
}

}  // namespace velmo
