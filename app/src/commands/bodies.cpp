// The command bodies the program runs. A command's body is registered here,
// one line each, once it is built; a command whose member stays empty is not
// a command of the program yet (the shell answers "Command <name> not found").
#include "sorvane/app/commands/commands.h"
#include "sorvane/app/commands/contact_bodies.h"
#include "sorvane/app/commands/send_bodies.h"

namespace sorvane {

CommandBodies default_command_bodies() {
  CommandBodies bodies;
  bodies.send = send_command;
  bodies.wave = wave_command;
  bodies.react = react_command;
  bodies.edit = edit_command;
  bodies.delete_message = delete_command;
  bodies.typing = typing_command;
  bodies.open_chat = open_chat_command;
  bodies.accept = accept_command;
  bodies.set_timer = set_timer_command;
  return bodies;
}

}  // namespace sorvane
