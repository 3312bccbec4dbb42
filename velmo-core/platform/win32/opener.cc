#include "platform/opener.h"

#include "platform/win32/child_process.h"
#include "platform/win32/wide_text.h"

namespace velmo {

Outcome open_address(const std::string& address) {
  // The shell's handler for addresses and folders: the browser, or the file manager.
  win32::ChildSpec spec;
  spec.executable = "rundll32";
  spec.arguments = {"url.dll,FileProtocolHandler", address};
  spec.creation_flags = CREATE_NO_WINDOW;
  RunResult<win32::Child> child = win32::spawn_child(spec);
  if (!child.ok()) {
    // The opener is a program too, but its callers show the system's words.
    if (child.error().kind == RunError::Kind::ProgramNotFound) return fail(win32::error_text(ERROR_FILE_NOT_FOUND));
    return fail(child.error().text());
  }
  // Nobody waits for it; its handle closes here and the system keeps no zombie.
  return Outcome::success();
}

}  // namespace velmo
