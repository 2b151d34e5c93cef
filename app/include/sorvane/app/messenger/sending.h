#pragma once
// The sending path: every mesh message leaves the installation here, sealed
// for one recipient with that recipient's verified identity and handed to the
// radio as one payload addressed to the recipient's peer id.
//
//   seal_and_send     one message to one peer, now or not at all;
//   send_json         the same, or the peer's in-memory send queue when the
//                     peer cannot be reached now (at most 200 waiting);
//   transmit_message  one stored own chat message to its conversation, the
//                     row raised from queued to sent when it went.
//
// The recipient functions say who gets a message of a conversation. The
// senders run as tasks on the runtime and may run at once for different
// messages; each takes the store or live lock for one short step and holds
// none across an await. The *_locked variants are for callers that already
// hold the lock they need.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/live_state.h"
#include "sorvane/app/store/store.h"
#include "sorvane/app/store/store_db.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

// Messages waiting for one peer; a further one is dropped.
inline constexpr std::size_t kSendQueueLimit = 200;
// A post to Here goes to at most this many peers, each within this many hops.
inline constexpr std::size_t kRoomRecipientLimit = 40;
inline constexpr std::uint8_t kRoomMaxHops = 2;
inline constexpr std::string_view kHereConvo = "#here";
// A send attempt recorded in `sent_at` this long ago counts as none.
inline constexpr std::chrono::seconds kSentAtLifetime{60};

// The identity to seal for: the stored card when it verifies; otherwise the
// stored keys (pub of 32 bytes, non-empty spki) when the id they derive is the
// row's id; otherwise none. Takes the store lock for the read.
std::optional<Identity> peer_identity(Messenger& m, std::string_view peer);
std::optional<Identity> peer_identity_locked(Db& db, std::string_view peer);
// The same from a peers row already read.
std::optional<Identity> peer_identity_of_row(const Peer& row);

// Seals the message for the peer and hands it to the radio with the flood
// flag. True when the radio carried it along a route, or when it flooded it
// (flag on) while the peer is listed in `reachable`. False, with nothing sent,
// when the peer has no usable identity or sealing fails.
Task<bool> seal_and_send(Messenger& m, std::string peer, const WireMessage& message, bool flood);
// The same for an identity the caller has read (peer_identity) for several messages.
Task<bool> seal_and_send_to(Messenger& m, const Identity& identity, std::string peer, const WireMessage& message,
                            bool flood);
// The two halves of seal_and_send_to, for callers that seal ahead of sending.
// Sealing touches nothing but the keys, so it may run on any thread; none when
// it fails. Sending answers as seal_and_send.
std::optional<std::string> seal_message_text(const OwnKeys& own, const Identity& identity, std::string_view text);
Task<bool> send_sealed(Messenger& m, const Identity& identity, std::string peer, std::string envelope, bool flood);

// Sends at once when the peer is reachable and the send counts; otherwise
// appends the message to the peer's send queue, or drops it when 200 wait.
Task<void> send_json(Messenger& m, std::string peer, WireMessage message);

// Sends a stored own message to its conversation (a peer, or each other
// member of an active group) with flooding on; records the attempt in
// `sent_at` first, raises the row from 0 to 1 when any copy went, and calls
// "changed" either way.
Task<void> transmit_message(Messenger& m, std::string convo, Message msg, std::int64_t timer);

// The mesh message that carries a stored own message (text, sticker, poll;
// k "room" for Here, else "text"), with `x` for a timer above 0.
WireMessage message_json(const Message& msg, std::int64_t timer, std::int64_t now);

// A group conversation: its id begins with "g:".
bool is_group_convo(std::string_view convo);

// [convo] for a peer; the members of an active group other than oneself; [] else.
std::vector<std::string> recipients_of(Messenger& m, std::string_view convo);
std::vector<std::string> recipients_of_locked(Db& db, std::string_view own_id, std::string_view convo);
// Up to 40 reachable peers within 2 hops, fewest hops first.
std::vector<std::string> room_recipients(Messenger& m);
std::vector<std::string> room_recipients_locked(const LiveState& live);
// room_recipients for "#here", else recipients_of.
std::vector<std::string> convo_recipients(Messenger& m, std::string_view convo);

// Sets `g` (the group id, without "g:") for a group conversation; other
// conversations leave the message as it is.
WireMessage add_group_key(WireMessage message, std::string_view convo);

// Whether the peer is a member of the active group `convo`. Takes the store lock.
bool is_group_member(Messenger& m, std::string_view convo, std::string_view peer);
bool is_group_member_locked(Db& db, std::string_view convo, std::string_view peer);

}  // namespace sorvane
