#include "sorvane/app/commands/commands.h"

namespace sorvane {

bool invoke_handler(CommandCall& call) {
  // No command exists until the dispatcher is in place: the shell answers "Command <name> not found".
  (void)call;
  return false;
}

}  // namespace sorvane
