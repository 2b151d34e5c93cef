#pragma once
// The received kinds that change what is already stored rather than adding
// a chat message: acknowledgements, read receipts, edits and deletions by the
// author, reactions, and a peer's disappearing-message timer. None is
// answered, none notifies, none is refused for coming from a message request.
// Called by handle_message (chat_intake.h) after the group checks; each lock
// is taken for one step.
#include <string>

#include "sorvane/app/messenger/chat_intake.h"

namespace sorvane {

// "ack": raises an own message to delivered: a one-to-one one only when the
// ack comes from its peer; a group one when the sender is a member (who is
// then recorded in group_acks).
void handle_ack(Messenger& m, const Incoming& in);
// "read": raises the own one-to-one messages of the sender's chat named in `r` to read.
void handle_read(Messenger& m, const Incoming& in);
// "edit": the author's new text of a text or Here post.
void handle_edit(Messenger& m, const Incoming& in);
// "del": the author's deletion; a media message's file and transfer go too.
void handle_del(Messenger& m, const Incoming& in);
// "react": sets, replaces or takes back the sender's reaction.
void handle_react(Messenger& m, const Incoming& in);
// "timer": the sender's one-to-one timer and its system line.
void handle_timer(Messenger& m, const Incoming& in);

// A deleted file, photo or voice message drops its file and transfer (its
// id is the file id); other kinds: nothing.
void forget_if_media(Messenger& m, const Message& message);

}  // namespace sorvane
