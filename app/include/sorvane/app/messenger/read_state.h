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
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

// A receiver raises at most this many ids of one read receipt.
inline constexpr std::size_t kReceiptIds = 500;

// The ids, in order, cut into the `r` lists of read receipts stamped `now`
// such that each list holds at most kReceiptIds ids and each receipt, sealed,
// is within what a receiver reads (kMaxEnvelopeText). An id too long to
// travel even alone is left out. Pure.
std::vector<std::vector<std::string>> receipt_batches(std::vector<std::string> ids, std::int64_t now);

// Sends read receipts naming the ids to the peer through send_json, batched
// by receipt_batches, less the photos, files and voice notes whose file has
// not arrived whole. Checks neither acceptance nor the preference.
Task<void> send_read_receipts(Messenger& m, std::string peer, std::vector<std::string> ids);

// Marks every unread incoming message of the conversation read. For a
// one-to-one chat with an accepted peer and the preference "readReceipts" on,
// sends {"k":"read","id":…,"ts":…,"r":[ids]} naming those marked
// (send_read_receipts: as many receipts as a long backlog needs). Here and
// groups get no receipt. Calls "changed" whatever happened.
Task<void> mark_read(Messenger& m, std::string convo);

// Records the conversation the window shows (none: no conversation) and marks
// it read.
Task<void> set_open_chat(Messenger& m, std::optional<std::string> convo);

}  // namespace sorvane
