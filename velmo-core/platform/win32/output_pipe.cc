#include "platform/win32/output_pipe.h"

#include <atomic>

#include "platform/win32/wide_text.h"

namespace velmo::win32 {

std::string open_output_pipe(OutputPipe& pipe) {
  // Anonymous pipes cannot be read with overlapped I/O; a named pipe of one instance, with a
  // name no other pipe of this process has had, and connected at once, can.
  static std::atomic<unsigned long> count{0};
  const std::wstring name = L"\\\\.\\pipe\\velmo-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++count) + L"-" + std::to_wstring(GetTickCount64());
  constexpr DWORD kBuffer = 64 * 1024;
  pipe.read_end = Handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                          1, kBuffer, kBuffer, 0, nullptr));
  if (!pipe.read_end) return last_error_text();
  pipe.write_end = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write_end) return last_error_text();
  return {};
}

}  // namespace velmo::win32
