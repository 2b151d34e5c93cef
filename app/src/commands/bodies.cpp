// The command bodies the program runs. A command's body is registered here,
// one line each, once it is built; a command whose member stays empty is not
// a command of the program yet (the shell answers "Command <name> not found").
#include "sorvane/app/commands/commands.h"
#include "sorvane/app/commands/inline_bodies.h"
#include "sorvane/app/commands/contact_bodies.h"
#include "sorvane/app/commands/send_bodies.h"
#include "sorvane/app/commands/ext_bodies.h"
#include "sorvane/app/commands/group_bodies.h"

namespace sorvane {

CommandBodies default_command_bodies() {
  CommandBodies bodies;
  bodies.snapshot = snapshot_command;
  bodies.chat = chat_command;
  bodies.person = person_command;
  bodies.people = people_command;
  bodies.search = search_command;
  bodies.about = about_command;
  bodies.set_pref = set_pref_command;
  bodies.set_flag = set_flag_command;
  bodies.set_profile = set_profile_command;
  bodies.block = block_command;
  bodies.clear_chat = clear_chat_command;
  bodies.wipe = wipe_command;
  bodies.send = send_command;
  bodies.wave = wave_command;
  bodies.react = react_command;
  bodies.edit = edit_command;
  bodies.delete_message = delete_command;
  bodies.typing = typing_command;
  bodies.open_chat = open_chat_command;
  bodies.accept = accept_command;
  bodies.set_timer = set_timer_command;
  bodies.create_group = create_group_command;
  bodies.add_to_group = add_to_group_command;
  bodies.remove_from_group = remove_from_group_command;
  bodies.rename_group = rename_group_command;
  bodies.leave_group = leave_group_command;
  bodies.ext = ext_command;
  return bodies;
}

}  // namespace sorvane
