#pragma once
// Incoming media traffic: file messages that announce a photo, voice note or
// file, and the chunk acknowledgements ("fa") and completion notices ("fd")
// of own files. The dispatch of received messages hands them over once the
// sender is known to be a stored, unblocked peer (and, for a group, a
// member); chunk packets take the intake's path and reach the engine through
// the media module's accept_chunk.
//
// Tasks on the runtime; each lock is taken for one step and none is held
// while the resulting actions run. Every refusal is silent.
#include <string>

#include "sorvane/app/store/store.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

// Registers the announced file with the transfer engine and stores it as an
// unread message whose id is the fid (a copy of the same announcement
// registers again, which repairs a lost "fd" or a failed checksum), then
// marks it read when its conversation is on screen or notifies.
Task<void> on_file_message(Messenger& m, Peer sender, std::string convo, OrderedJson message);

// "fa" (chunk `i` taken) or "fd" (the whole file arrived) for an own media
// message, from its one-to-one peer or a member of its group.
Task<void> on_transfer_reply(Messenger& m, Peer sender, OrderedJson message);

}  // namespace sorvane
