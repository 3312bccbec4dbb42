// velmo update | update look. The dispatcher has already refused any second word other than
// "look"; words after it are ignored.
#include "commands/command_handlers.h"
#include "platform/installer.h"
#include "site.h"
#include "update/self_update.h"
#include "update/update_list.h"

namespace velmo {

Outcome update(CoreContext& context, const Words& words) {
  UpdateRequest request;
  request.look_only = words.size() >= 2;
  request.list_address = update_list_address();
  request.current_version = site::version();
  request.starter = run_installer;
  request.program = running_installed_program();
  return update_velmo(context, request);
}

}  // namespace velmo
