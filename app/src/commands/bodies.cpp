// The command bodies the program runs. A command's body is registered here,
// one line each, once it is built; a command whose member stays empty is not
// a command of the program yet (the shell answers "Command <name> not found").
#include "sorvane/app/commands/commands.h"
#include "sorvane/app/commands/ext_bodies.h"

namespace sorvane {

CommandBodies default_command_bodies() {
  CommandBodies bodies;
  bodies.ext = ext_command;
  return bodies;
}

}  // namespace sorvane
