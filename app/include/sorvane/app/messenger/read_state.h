#pragma once
// Reading a conversation: incoming messages arrive unread (10) and become
// read (11) only here, and the peer of a one-to-one chat is told which of
// them were read with one read receipt. The window's focus flag lives beside
// (on_window_focus, messenger.h); with the open conversation it decides
// whether a new message counts as seen on arrival.
//
// Both run on the runtime, from commands and from the message handlers,
// possibly at once; each step takes one lock and lets it go before the next,
// and none is held while the receipt is sent.
#include <optional>
#include <string>

#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

// Marks every unread incoming message of the conversation read. For a
// one-to-one chat with an accepted peer and the preference "readReceipts" on,
// sends {"k":"read","id":…,"ts":…,"r":[ids]} naming those marked, less the
// photos, files and voice notes whose file has not arrived whole. Here and
// groups get no receipt. Calls "changed" whatever happened.
Task<void> mark_read(Messenger& m, std::string convo);

// Records the conversation the window shows (none: no conversation) and marks
// it read.
Task<void> set_open_chat(Messenger& m, std::optional<std::string> convo);

}  // namespace sorvane
