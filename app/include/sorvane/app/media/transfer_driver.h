#pragma once
// The transfer driver: sends own photos, voice notes and files to peers and
// carries out what the transfer engine (core/transfer.h) decides.
//
// A media message is a stored row whose id is its file id (fid), whose kind
// is "image", "file" or "voice" and whose body is the file's metadata. The
// file message (kind "file") announces it; the bytes follow as sealed chunk
// packets along a known route, answered chunk by chunk ("fa") and, once the
// whole file matched its digest, with "fd".
//
// Everything here runs as tasks on the runtime, interleaving with the
// message handlers, the tick and the commands at every await. The store and
// media locks are each taken for one step; none is held across a send.
// Failures are silent: a lost chunk, ask or "fd" is repaired by the resend
// of idle transfers.
#include <string>

#include "sorvane/app/store/store.h"
#include "sorvane/core/task.h"
#include "sorvane/core/transfer.h"

namespace sorvane {

struct Messenger;

// Sends the file message of an own media message to one peer. The outgoing
// transfer is started or restarted before the message goes, so a "fd" the
// peer answers at once finds it; when the message did not leave along a route
// (seal_and_send's answer) the transfers are put back as they were and the
// answer is none. Otherwise the row is raised to sent and the answer is the
// engine's first actions, none when the peer's "fd" has ended the transfer
// meanwhile.
Task<TransferActions> send_media_message(Messenger& m, std::string peer, Message message);

// Sends an own media message to those recipients of `convo` that lack it: a
// group's members less those that acknowledged the file, or the one peer
// `convo` names (the group resend passes a member this way). Announces
// "changed" at the end, also when there was no one to send to.
Task<void> deliver_media(Messenger& m, std::string convo, Message message);

// Carries out the actions front to back, appending what each yields, each
// send awaited before the next.
Task<void> media_step(Messenger& m, TransferActions actions);

// Receiver side, once a file arrived whole: "fd" to the sender (queued when
// it is out of reach) and, for a one-to-one file the user has already read,
// the read receipt mark_read held back.
Task<void> send_file_done(Messenger& m, std::string peer, std::string fid);

}  // namespace sorvane
