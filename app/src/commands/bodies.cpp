// The command bodies the program runs. A command's body is registered here,
// one line each, once it is built; a command whose member stays empty is not
// a command of the program yet (the shell answers "Command <name> not found").
#include "sorvane/app/commands/commands.h"
#include "sorvane/app/commands/ext_bodies.h"
#include "sorvane/app/commands/group_bodies.h"

namespace sorvane {

CommandBodies default_command_bodies() {
  CommandBodies bodies;
  bodies.create_group = create_group_command;
  bodies.add_to_group = add_to_group_command;
  bodies.remove_from_group = remove_from_group_command;
  bodies.rename_group = rename_group_command;
  bodies.leave_group = leave_group_command;
  bodies.ext = ext_command;
  return bodies;
}

}  // namespace sorvane
