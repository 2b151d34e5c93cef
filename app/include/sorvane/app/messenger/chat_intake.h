#pragma once
// The one entry of an opened mesh message into the messaging layer: the
// values every kind shares, the membership checks of group messages, the
// table of kinds, and the chat kinds handled here (texts, Here posts, waves,
// typing notices). The kinds that change stored messages are in receipts.h.
//
// Called by the intake once the sender is known to be a stored, unblocked
// peer; the intake announces "changed" afterwards. Runs on the runtime and
// may overlap with another call (the tick replays carried payloads); each
// lock is taken for one step and none is held across an await. Every refusal
// is silent.
#include <cstdint>
#include <string>

#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/live_state.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

// An opened message with what every kind's handler needs of it.
struct Incoming {
  Peer sender;
  WireMessage message;
  std::int64_t now = 0;  // the arrival, read once; the sender's `ts` is never read
  Addressing at;         // id, g and the conversation
};

Task<void> handle_message(Messenger& m, Peer sender, WireMessage message);

// The chat kinds. `room`: a Here post.
Task<void> handle_chat_text(Messenger& m, const Incoming& in, bool room);
void handle_wave(Messenger& m, const Incoming& in);
void handle_typing(Messenger& m, const Incoming& in);

}  // namespace sorvane
